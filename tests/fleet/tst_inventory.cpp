// Reading inventory files: the forms people write, and the lines that are refused.

#include <QtTest>

#include "inventory.h"

using KestruneCli::Inventory;
using KestruneCli::parseInventory;

class TstInventory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void sharedAddress_data();
    void sharedAddress();
    void largeInventory();
};

void TstInventory::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    // One "name|address|user|password file|pin" per camera; empty when the file is refused.
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<QString>("error");

    QTest::newRow("name and address") << QByteArray("lobby 127.0.0.1:8080\n")
                                      << QStringList {"lobby|127.0.0.1:8080|||"} << QString();
    QTest::newRow("settings") << QByteArray("gate 127.0.0.1 user=admin password-file=secrets/gate pin=sha256:AB:CD\n")
                              << QStringList {"gate|127.0.0.1|admin|/inv/secrets/gate|sha256:AB:CD"} << QString();
    QTest::newRow("absolute password file, underscore key")
        << QByteArray("gate 127.0.0.1 password_file=/etc/kestrune/pw\n")
        << QStringList {"gate|127.0.0.1||/etc/kestrune/pw|"} << QString();
    QTest::newRow("Ansible form") << QByteArray("[cameras]\ncam1 ansible_host=[::1]:81 ansible_user=root ansible_connection=local\n")
                                  << QStringList {"cam1|[::1]:81|root||"} << QString();
    QTest::newRow("address key") << QByteArray("cam1 address=host.example:81\n") << QStringList {"cam1|host.example:81|||"}
                                 << QString();
    QTest::newRow("quoted values") << QByteArray("cam1 127.0.0.1 password-file=\"my secrets/pw\" user='site admin'\n")
                                   << QStringList {"cam1|127.0.0.1|site admin|/inv/my secrets/pw|"} << QString();
    QTest::newRow("comments, blanks, CRLF, groups")
        << QByteArray("# site A\r\n; old style\r\n\r\n[hall]\r\n  a1 127.0.0.1:1   # the first\r\n\ta2\t127.0.0.1:2\r\n"
                      "[yard]\r\na3 127.0.0.1:3 pin=x#y\r\n")
        << QStringList {"a1|127.0.0.1:1|||", "a2|127.0.0.1:2|||", "a3|127.0.0.1:3|||x#y"} << QString();
    QTest::newRow("last line without end") << QByteArray("a 127.0.0.1") << QStringList {"a|127.0.0.1|||"} << QString();

    const QStringList none;
    QTest::newRow("empty") << QByteArray("") << none << QStringLiteral("no camera");
    QTest::newRow("only comments") << QByteArray("# nothing\n[group]\n") << none << QStringLiteral("no camera");
    QTest::newRow("path in name") << QByteArray("ok 127.0.0.1\n../../etc/x 127.0.0.1\n") << none
                                  << QStringLiteral("line 2: '../../etc/x' cannot name a camera");
    QTest::newRow("name like an option") << QByteArray("-rf 127.0.0.1\n") << none << QStringLiteral("cannot name a camera");
    QTest::newRow("hidden name") << QByteArray(".git 127.0.0.1\n") << none << QStringLiteral("cannot name a camera");
    QTest::newRow("slash in name") << QByteArray("a/b 127.0.0.1\n") << none << QStringLiteral("cannot name a camera");
    QTest::newRow("control character in name") << QByteArray("a\x1b[2Jb 127.0.0.1\n") << none
                                                << QStringLiteral("'a\\x1b[2Jb' cannot name");
    QTest::newRow("same name twice, in another case") << QByteArray("Lobby 127.0.0.1:1\nlobby 127.0.0.1:2\n") << none
                                                      << QStringLiteral("line 2: camera 'lobby' is named twice");
    QTest::newRow("no address") << QByteArray("lobby user=admin\n") << none << QStringLiteral("has no address");
    QTest::newRow("two addresses") << QByteArray("lobby 127.0.0.1 address=127.0.0.2\n") << none
                                   << QStringLiteral("two addresses");
    QTest::newRow("third word") << QByteArray("lobby 127.0.0.1 admin\n") << none
                                << QStringLiteral("'admin' is no key=value setting");
    QTest::newRow("unknown setting") << QByteArray("lobby 127.0.0.1 pasword-file=x\n") << none
                                     << QStringLiteral("unknown setting 'pasword-file'");
    QTest::newRow("password in the file") << QByteArray("lobby 127.0.0.1 password=Hunter2secret\n") << none
                                          << QStringLiteral("use password-file=FILE");
    QTest::newRow("address like an option") << QByteArray("lobby --help\n") << none
                                            << QStringLiteral("is no address");
    QTest::newRow("user information in address") << QByteArray("lobby root:pw@127.0.0.1\n") << none
                                                 << QStringLiteral("takes no user information");
    QTest::newRow("open quote") << QByteArray("lobby 127.0.0.1 user=\"admin\n") << none << QStringLiteral("not closed");
    QTest::newRow("group variables") << QByteArray("[all:vars]\nuser=admin\n") << none
                                     << QStringLiteral("only plain [group] headings");
    QTest::newRow("heading not closed") << QByteArray("[cameras\n") << none << QStringLiteral("ends with ']'");
    QTest::newRow("port out of range") << QByteArray("good 127.0.0.1:80\nbad 127.0.0.1:99999\n") << none
                                       << QStringLiteral("line 2: camera 'bad': '127.0.0.1:99999' is no [https://]HOST[:PORT]: "
                                                         "the port is a number from 1 to 65535");
    QTest::newRow("port 0") << QByteArray("a 127.0.0.1:0\n") << none << QStringLiteral("from 1 to 65535");
    QTest::newRow("port of six digits") << QByteArray("a 127.0.0.1:000080\n") << none << QStringLiteral("is no [https://]");
    QTest::newRow("scheme") << QByteArray("a ftp://127.0.0.1\n") << none << QStringLiteral("line 1: camera 'a': the scheme is http:// or https://");
    QTest::newRow("host syntax") << QByteArray("a cam_1.example\n") << none << QStringLiteral("'cam_1.example' is no");
    QTest::newRow("no IPv6 address in brackets") << QByteArray("a [1::2::3]:80\n") << none << QStringLiteral("is no IPv6 address");
    QTest::newRow("control character in address") << QByteArray("a ftp\x1b://127.0.0.1\n") << none << QStringLiteral("'ftp\\x1b://'");
    QTest::newRow("schemes and ports")
        << QByteArray("a http://127.0.0.1:81/\nb https://[::1]\nc HOST.example:65535\n")
        << QStringList {"a|http://127.0.0.1:81/|||", "b|https://[::1]|||", "c|HOST.example:65535|||"} << QString();
    QTest::newRow("empty password file") << QByteArray("a 127.0.0.1 password-file=\n") << none
                                         << QStringLiteral("needs a file");
}

void TstInventory::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, cameras);
    QFETCH(QString, error);

    const Inventory inventory = parseInventory(text, QStringLiteral("/inv"));
    QStringList read;
    for (const KestruneCli::InventoryCamera &camera : inventory.cameras)
        read.append(QStringList {camera.name, camera.address, camera.user, camera.passwordFile, camera.pin}.join(QLatin1Char('|')));
    QCOMPARE(read, cameras);
    if (error.isEmpty()) {
        QCOMPARE(inventory.error, QString());
    } else {
        QVERIFY2(inventory.error.contains(error), qPrintable(inventory.error));
        // A refused password is not repeated.
        QVERIFY(!inventory.error.contains(QLatin1String("Hunter2")));
    }
}

void TstInventory::sharedAddress_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem"); // empty: each camera has its own

    QTest::newRow("ports apart") << QByteArray("a 127.0.0.1:81\nb 127.0.0.1:82\nc 127.0.0.2:81\n") << QString();
    QTest::newRow("the same") << QByteArray("a 127.0.0.1:81\n# b\nb 127.0.0.1:81\n")
                              << QStringLiteral("line 3: camera 'b' has the address of camera 'a' on line 1 (127.0.0.1:81)");
    QTest::newRow("the scheme's port") << QByteArray("a 127.0.0.1\nb http://127.0.0.1:80/\n")
                                       << QStringLiteral("line 2: camera 'b' has the address of camera 'a' on line 1");
    QTest::newRow("HTTPS port, plain HTTP") << QByteArray("a https://127.0.0.1\nb 127.0.0.1:443\n")
                                            << QStringLiteral("camera 'b' has the address of camera 'a'");
    QTest::newRow("host name in another case") << QByteArray("a cam.example\nb CAM.Example:80\n")
                                               << QStringLiteral("camera 'b' has the address of camera 'a'");
    QTest::newRow("IPv6 spelt two ways") << QByteArray("a [::1]:81\nb [0:0::1]:81\n")
                                         << QStringLiteral("camera 'b' has the address of camera 'a' on line 1 ([::1]:81)");
    QTest::newRow("the first pair is named") << QByteArray("a 127.0.0.1\nb 127.0.0.2\nc 127.0.0.2\nd 127.0.0.1\n")
                                             << QStringLiteral("line 3: camera 'c' has the address of camera 'b' on line 2");
}

void TstInventory::sharedAddress()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);

    const Inventory inventory = parseInventory(text, QStringLiteral("/inv"));
    QCOMPARE(inventory.error, QString());
    if (problem.isEmpty())
        QCOMPARE(inventory.sharedAddress, QString());
    else
        QVERIFY2(inventory.sharedAddress.contains(problem), qPrintable(inventory.sharedAddress));
}

// A large inventory is read whole, its last line checked like its first.
void TstInventory::largeInventory()
{
    QByteArray text;
    for (int i = 0; i < 200000; ++i)
        text += "cam" + QByteArray::number(i) + " 127.0.0." + QByteArray::number(1 + i / 60000) + ':'
            + QByteArray::number(1 + i % 60000) + " user=admin\n";
    const Inventory inventory = parseInventory(text, QStringLiteral("/inv"));
    QCOMPARE(inventory.error, QString());
    QCOMPARE(inventory.cameras.size(), 200000);
    QCOMPARE(inventory.cameras.last().name, QStringLiteral("cam199999"));
    QCOMPARE(inventory.sharedAddress, QString());

    const Inventory refused = parseInventory(text + "bad 127.0.0.1:65536\n", QStringLiteral("/inv"));
    QVERIFY2(refused.error.startsWith(QLatin1String("line 200001: camera 'bad'")), qPrintable(refused.error));
    QVERIFY(refused.cameras.isEmpty());
}

QTEST_GUILESS_MAIN(TstInventory)

#include "tst_inventory.moc"
