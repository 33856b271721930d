// Reading inventory files: the forms people write, and the lines that are refused.

#include <QtTest>

#include "inventory.h"

using KestruneCli::Inventory;
using KestruneCli::parseInventory;

// Feeds inventory text to parseInventory and compares the cameras, the error and the
// shared-address warning that come back. Each table row holds one small file, and the test slot of
// the same name runs once per row. Refusal is all or nothing: a file with one bad line yields an
// error text and no cameras at all. Two cameras on one address are no error; that finding travels
// in a field of its own. The limit tests take one fixed inventory further, into selectCameras, and
// check which cameras a pattern picks and in what order.
class TstInventory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test does not run a slot ending in _data as a test. It calls it to fill the table, then
    // runs the slot of the same name without the suffix once per row.
    void parse_data();
    void parse();
    void sharedAddress_data();
    void sharedAddress();
    void largeInventory();
    void exampleInventory();
    void limit_data();
    void limit();
};

// Every row has either an empty error or an empty camera list. Messages are given as fragments,
// with the line number included where the count of lines is part of what is tested.
void TstInventory::parse_data()
{
    // Values are streamed into a row in the order of these columns and must have exactly these
    // types. QFETCH in parse() finds them by the same names.
    QTest::addColumn<QByteArray>("text");
    // One "name|address|user|password file|pin" per camera; empty when the file is refused.
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<QString>("error");

    // Five fields make four bars, so a camera with only a name and an address ends in three bars:
    // user, password file and pin are empty.
    QTest::newRow("name and address") << QByteArray("lobby 127.0.0.1:8080\n")
                                      << QStringList {"lobby|127.0.0.1:8080|||"} << QString();
    // A relative password file is taken from the inventory's directory, which parse() gives as
    // /inv: secrets/gate becomes /inv/secrets/gate. The pin keeps its own colons.
    QTest::newRow("settings") << QByteArray("gate 127.0.0.1 user=admin password-file=secrets/gate pin=sha256:AB:CD\n")
                              << QStringList {"gate|127.0.0.1|admin|/inv/secrets/gate|sha256:AB:CD"} << QString();
    QTest::newRow("absolute password file, underscore key")
        << QByteArray("gate 127.0.0.1 password_file=/etc/kestrune/pw\n")
        << QStringList {"gate|127.0.0.1||/etc/kestrune/pw|"} << QString();
    // ansible_connection is accepted and leaves no trace in the camera, whereas an unknown key
    // without that prefix is refused further down.
    QTest::newRow("Ansible form") << QByteArray("[cameras]\ncam1 ansible_host=[::1]:81 ansible_user=root ansible_connection=local\n")
                                  << QStringList {"cam1|[::1]:81|root||"} << QString();
    QTest::newRow("address key") << QByteArray("cam1 address=host.example:81\n") << QStringList {"cam1|host.example:81|||"}
                                 << QString();
    QTest::newRow("quoted values") << QByteArray("cam1 127.0.0.1 password-file=\"my secrets/pw\" user='site admin'\n")
                                   << QStringList {"cam1|127.0.0.1|site admin|/inv/my secrets/pw|"} << QString();
    // A # opens a comment at the start of a line or after blanks, but inside a word it belongs to
    // the value: "# the first" goes, pin=x#y stays whole.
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
    // The escape character must not reach the terminal that prints the error. The message spells
    // it as the four characters \x1b, hence the doubled backslash in the expected text.
    QTest::newRow("control character in name") << QByteArray("a\x1b[2Jb 127.0.0.1\n") << none
                                                << QStringLiteral("'a\\x1b[2Jb' cannot name");
    // Names are compared without regard to case. The message counts from the second mention and
    // spells the name as it stands there.
    QTest::newRow("same name twice, in another case") << QByteArray("Lobby 127.0.0.1:1\nlobby 127.0.0.1:2\n") << none
                                                      << QStringLiteral("line 2: camera 'lobby' is named twice");
    QTest::newRow("no address") << QByteArray("lobby user=admin\n") << none << QStringLiteral("has no address");
    QTest::newRow("two addresses") << QByteArray("lobby 127.0.0.1 address=127.0.0.2\n") << none
                                   << QStringLiteral("two addresses");
    QTest::newRow("third word") << QByteArray("lobby 127.0.0.1 admin\n") << none
                                << QStringLiteral("'admin' is no key=value setting");
    QTest::newRow("unknown setting") << QByteArray("lobby 127.0.0.1 pasword-file=x\n") << none
                                     << QStringLiteral("unknown setting 'pasword-file'");
    // The refusal must point to password-file and must not echo the value. parse() looks for the
    // start of this password in every error.
    QTest::newRow("password in the file") << QByteArray("lobby 127.0.0.1 password=Hunter2secret\n") << none
                                          << QStringLiteral("use password-file=FILE");
    QTest::newRow("address like an option") << QByteArray("lobby --help\n") << none
                                            << QStringLiteral("is no address");
    QTest::newRow("user information in address") << QByteArray("lobby root:pw@127.0.0.1\n") << none
                                                 << QStringLiteral("takes no user information");
    QTest::newRow("open quote") << QByteArray("lobby 127.0.0.1 user=\"admin\n") << none << QStringLiteral("not closed");
    QTest::newRow("heading not closed") << QByteArray("[cameras\n") << none << QStringLiteral("'[cameras' is no [group]");

    // Ansible's INI inventory as it is.
    QTest::newRow("module's variables, group variables")
        << QByteArray("[cameras]\n"
                      "hall-1 camera_address=127.0.0.1:81\n"
                      "hall-2 camera_address=127.0.0.1 camera_port=82\n"
                      "yard   camera_address=https://127.0.0.1:83 camera_user=yard-op camera_pin=sha256:AB\n"
                      "[cameras:vars]\n"
                      "ansible_connection=local\n"
                      "ansible_python_interpreter={{ ansible_playbook_python }}\n"
                      "camera_user = admin\n"
                      "camera_password_file=\"secrets/pw\"\n")
        << QStringList {"hall-1|127.0.0.1:81|admin|/inv/secrets/pw|", "hall-2|127.0.0.1:82|admin|/inv/secrets/pw|",
                        "yard|https://127.0.0.1:83|yard-op|/inv/secrets/pw|sha256:AB"}
        << QString();
    // The nearest group wins. n1 is in north, a child of site, so it takes its user from north
    // and, as north sets no pin, the pin from site. ab is in a and b on one level, where the later
    // name in the alphabet, b, wins. n2 has a user on its own line, which beats every group. u1 is
    // in no group and still gets the variables of all. Sections may come before their group and
    // may be repeated, and cameras keep the order of their first mention.
    QTest::newRow("variables ranked as Ansible ranks them")
        << QByteArray("u1 127.0.0.1:3\n"
                      "[all:vars]\nuser=from-all\n"
                      "[site:children]\nnorth\n"
                      "[site:vars]\ncamera_user=from-site\npin=site-pin\n"
                      "[north:vars]\ncamera_user=from-north\n"
                      "[north]\nn1 127.0.0.1:1\n"
                      "[site]\ns1 127.0.0.1:2\n"
                      "[b]\nab 127.0.0.1:4\n[a]\nab\n[a:vars]\nuser=from-a\n[b:vars]\nuser=from-b\n"
                      "[north]\nn2 127.0.0.1:5 user=own\n")
        << QStringList {"u1|127.0.0.1:3|from-all||", "n1|127.0.0.1:1|from-north||site-pin", "s1|127.0.0.1:2|from-site||site-pin",
                        "ab|127.0.0.1:4|from-b||", "n2|127.0.0.1:5|own||site-pin"}
        << QString();
    // The second h1 is no duplicate: its line adds a user to the camera already known.
    // ansible_port is accepted but does not become part of the address.
    QTest::newRow("ansible_host, a camera in two groups")
        << QByteArray("[hall]\nh1 ansible_host=127.0.0.1 ansible_port=22\n[night]\nh1 user=guard\n")
        << QStringList {"h1|127.0.0.1|guard||"} << QString();
    QTest::newRow("camera_address above ansible_host")
        << QByteArray("h1 ansible_host=10.1.1.1 camera_address=127.0.0.1 ansible_user=ssh camera_user=cam\n")
        << QStringList {"h1|127.0.0.1|cam||"} << QString();
    QTest::newRow("unknown key in group variables")
        << QByteArray("[c]\na 127.0.0.1\n[c:vars]\nntp_server=127.0.0.1\n") << none
        << QStringLiteral("line 4: unknown setting 'ntp_server'");
    QTest::newRow("password in group variables")
        << QByteArray("[c:vars]\ncamera_password=Hunter2secret\n[c]\na 127.0.0.1\n") << none
        << QStringLiteral("line 2: a password is not kept in an inventory");
    QTest::newRow("no key=value in group variables") << QByteArray("[c:vars]\nadmin\n") << none
                                                    << QStringLiteral("line 2: 'admin' is no key=value setting");
    // Naming a camera again in another group is fine until the lines disagree on the address. The
    // message then gives both lines.
    QTest::newRow("another address on a later line")
        << QByteArray("[a]\nh 127.0.0.1:1\n[b]\nh 127.0.0.1:2\n") << none
        << QStringLiteral("line 4: camera 'h' is given another address than on line 2");
    QTest::newRow("camera_port and a port") << QByteArray("h camera_address=127.0.0.1:81 camera_port=82\n") << none
                                            << QStringLiteral("line 1: camera 'h': camera_port=82 and a port");
    QTest::newRow("bad camera_port") << QByteArray("h camera_address=127.0.0.1 camera_port=x\n") << none
                                     << QStringLiteral("'127.0.0.1:x' is no [https://]HOST[:PORT]");
    QTest::newRow("address from group variables checked")
        << QByteArray("[c]\na\n[c:vars]\ncamera_address=127.0.0.1:70000\n") << none
        << QStringLiteral("line 2: camera 'a': '127.0.0.1:70000' is no");
    QTest::newRow("groups in a loop") << QByteArray("[a:children]\nb\n[b:children]\na\n[a]\nh 127.0.0.1\n") << none
                                      << QStringLiteral("make a loop");
    QTest::newRow("unknown section") << QByteArray("[a:hostvars]\n") << none << QStringLiteral("[a:hostvars]: a section is");
    QTest::newRow("port out of range") << QByteArray("good 127.0.0.1:80\nbad 127.0.0.1:99999\n") << none
                                       << QStringLiteral("line 2: camera 'bad': '127.0.0.1:99999' is no [https://]HOST[:PORT]: "
                                                         "the port is a number from 1 to 65535");
    QTest::newRow("port 0") << QByteArray("a 127.0.0.1:0\n") << none << QStringLiteral("from 1 to 65535");
    // As a number this would be port 80, so a check of the range alone would let it through. The
    // count of digits is limited as well.
    QTest::newRow("port of six digits") << QByteArray("a 127.0.0.1:000080\n") << none << QStringLiteral("is no [https://]");
    QTest::newRow("scheme") << QByteArray("a ftp://127.0.0.1\n") << none << QStringLiteral("line 1: camera 'a': the scheme is http:// or https://");
    QTest::newRow("host syntax") << QByteArray("a cam_1.example\n") << none << QStringLiteral("'cam_1.example' is no");
    QTest::newRow("no IPv6 address in brackets") << QByteArray("a [1::2::3]:80\n") << none << QStringLiteral("is no IPv6 address");
    QTest::newRow("control character in address") << QByteArray("a ftp\x1b://127.0.0.1\n") << none << QStringLiteral("'ftp\\x1b://'");
    // An accepted address keeps its scheme and the case of its host, and no default port is added;
    // only the final slash goes. 65535 is the highest port allowed.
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

    // The text never comes from a file here, so the directory for relative password files is
    // passed in. It need not exist, as only the path is compared.
    const Inventory inventory = parseInventory(text, QStringLiteral("/inv"));
    QStringList read;
    for (const KestruneCli::InventoryCamera &camera : inventory.cameras)
        read.append(QStringList {camera.name, camera.address, camera.user, camera.passwordFile, camera.pin}.join(QLatin1Char('|')));
    // Compared before the error and for refused files too, which proves that those return no
    // cameras.
    QCOMPARE(read, cameras);
    if (error.isEmpty()) {
        QCOMPARE(inventory.error, QString());
    } else {
        QVERIFY2(inventory.error.contains(error), qPrintable(inventory.error));
        // A refused password is not repeated.
        QVERIFY(!inventory.error.contains(QLatin1String("Hunter2")));
    }
}

// Rows here must all parse without error. What varies is whether two cameras turn out to be the
// same host and port once defaults and spelling are evened out.
void TstInventory::sharedAddress_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem"); // empty: each camera has its own

    QTest::newRow("ports apart") << QByteArray("a 127.0.0.1:81\nb 127.0.0.1:82\nc 127.0.0.2:81\n") << QString();
    QTest::newRow("the same") << QByteArray("a 127.0.0.1:81\n# b\nb 127.0.0.1:81\n")
                              << QStringLiteral("line 3: camera 'b' has the address of camera 'a' on line 1 (127.0.0.1:81)");
    QTest::newRow("the scheme's port") << QByteArray("a 127.0.0.1\nb http://127.0.0.1:80/\n")
                                       << QStringLiteral("line 2: camera 'b' has the address of camera 'a' on line 1");
    // The scheme only supplies the default port, 443 here. Host and port alone decide whether an
    // address is shared, even when one camera speaks HTTPS and the other HTTP.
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
    // A shared address leaves the error empty and the cameras usable; it is up to the caller to
    // act on the other field.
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

    // 65536 is one above the highest port. A single bad line after 200000 good ones still refuses
    // the whole file.
    const Inventory refused = parseInventory(text + "bad 127.0.0.1:65536\n", QStringLiteral("/inv"));
    QVERIFY2(refused.error.startsWith(QLatin1String("line 200001: camera 'bad'")), qPrintable(refused.error));
    QVERIFY(refused.cameras.isEmpty());
}

// The collection's example inventory, as it is, serves the tool.
void TstInventory::exampleInventory()
{
    const Inventory inventory = KestruneCli::readInventory(QStringLiteral(KESTRUNE_EXAMPLE_INVENTORY));
    QCOMPARE(inventory.error, QString());
    QStringList read;
    for (const KestruneCli::InventoryCamera &camera : inventory.cameras)
        read.append(QStringList {camera.name, camera.address, camera.user}.join(QLatin1Char('|')));
    // The extra parentheses are needed: the preprocessor would otherwise take the commas inside
    // the braces for separators between the arguments of QCOMPARE.
    QCOMPARE(read, (QStringList {"hall-1|192.0.2.21|admin", "hall-2|192.0.2.22:8080|admin", "yard|https://192.0.2.30|admin"}));
    QVERIFY(inventory.cameras.last().pin.startsWith(QLatin1String("sha256:")));
    QCOMPARE(inventory.sharedAddress, QString());
}

void TstInventory::limit_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("cameras"); // empty: refused
    QTest::addColumn<QString>("error");

    QTest::newRow("group") << "north" << QStringList {"n1", "n2"} << QString();
    // A group includes the cameras of its child groups. The result follows the inventory, so s1
    // stands between the two cameras of north.
    QTest::newRow("group of groups") << "site" << QStringList {"n1", "s1", "n2"} << QString();
    QTest::newRow("camera") << "s1" << QStringList {"s1"} << QString();
    QTest::newRow("all") << "all" << QStringList {"u1", "n1", "s1", "n2"} << QString();
    QTest::newRow("ungrouped") << "ungrouped" << QStringList {"u1"} << QString();
    QTest::newRow("union, in the inventory's order") << "s1,u1" << QStringList {"u1", "s1"} << QString();
    QTest::newRow("exclusion") << "site:!north" << QStringList {"s1"} << QString();
    // A pattern made only of exclusions starts from all cameras, not from none.
    QTest::newRow("exclusion alone") << "!north" << QStringList {"u1", "s1"} << QString();
    // Parts are joined by colons: site gives n1, s1 and n2, the intersection with north leaves n1
    // and n2, and the exclusion leaves n1.
    QTest::newRow("intersection") << "site:&north:!n2" << QStringList {"n1"} << QString();
    QTest::newRow("wildcard") << "n*" << QStringList {"n1", "n2"} << QString();
    QTest::newRow("regular expression") << "~[us]1" << QStringList {"u1", "s1"} << QString();
    QTest::newRow("a name of nothing") << "north,nort" << QStringList() << QStringLiteral("'nort' names no camera or group");
    // Ignoring the unknown name would select the very cameras the user meant to keep out, so a
    // mistyped exclusion is refused like any other name.
    QTest::newRow("a mistyped exclusion") << "all:!nort" << QStringList() << QStringLiteral("'nort' names no camera");
    QTest::newRow("nothing left") << "north:!north" << QStringList() << QStringLiteral("leaves no camera");
}

void TstInventory::limit()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, cameras);
    QFETCH(QString, error);

    // north is opened twice and gets n2 only after s1 was read, so the order of the inventory
    // differs from the order by group. The rows rely on that.
    const Inventory inventory = parseInventory("u1 127.0.0.1:1\n[site:children]\nnorth\n[north]\nn1 127.0.0.1:2\n"
                                               "[site]\ns1 127.0.0.1:3\n[north]\nn2 127.0.0.1:4\n",
                                               QStringLiteral("/inv"));
    QCOMPARE(inventory.error, QString());
    QString problem;
    QStringList picked;
    for (const KestruneCli::InventoryCamera &camera : KestruneCli::selectCameras(inventory, pattern, &problem))
        picked.append(camera.name);
    if (error.isEmpty()) {
        QCOMPARE(problem, QString());
        QCOMPARE(picked, cameras);
    } else {
        QVERIFY2(problem.contains(error), qPrintable(problem));
    }
}

// Supplies main() with a QCoreApplication, so the test needs no display. The moc file has to be
// included below because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TstInventory)

#include "tst_inventory.moc"
