// The file of known cameras and the fingerprint forms the tool takes.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "knowncameras.h"
#include "testutil.h"

using namespace KestruneCli;

namespace {

// 00 01 02 ... 1F
QByteArray counting()
{
    // Thirty-two bytes, the length of a SHA-256 digest, each equal to its own index, so a swapped
    // or dropped byte shows up in a comparison.
    QByteArray bytes;
    for (int i = 0; i < 32; ++i)
        bytes.append(char(i));
    return bytes;
}

// The same 32 bytes as counting(), written as upper-case pairs: 64 digits and 31 colons. The rows
// below derive their variants from it.
const QString Colons = QStringLiteral("00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F");

} // namespace

class TstKnownCameras : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseFingerprint_data();
    void parseFingerprint();
    void formatFingerprint();
    void readAndAdd();
    void damagedFile_data();
    void damagedFile();
};

void TstKnownCameras::parseFingerprint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("as openssl prints it") << QLatin1String("sha256:") + Colons << true;
    QTest::newRow("lower case") << QLatin1String("sha256:") + Colons.toLower() << true;
    // The copy is needed because remove() works in place and Colons is const.
    QTest::newRow("without colons") << QLatin1String("sha256:") + QString(Colons).remove(QLatin1Char(':')) << true;
    QTest::newRow("algorithm in capitals") << QLatin1String("SHA256:") + Colons << true;
    QTest::newRow("no algorithm") << Colons << false;
    QTest::newRow("another algorithm") << QLatin1String("sha1:") + Colons << false;
    // chopped(3) takes off ":1F", which leaves 31 whole pairs, so only the length is wrong.
    QTest::newRow("one pair short") << QLatin1String("sha256:") + Colons.chopped(3) << false;
    QTest::newRow("one pair more") << QLatin1String("sha256:") + Colons + QLatin1String(":20") << false;
    // Replaces the first pair with one of equal length, so the digit G is the only fault.
    QTest::newRow("not hex") << QLatin1String("sha256:") + QString(Colons).replace(0, 2, QStringLiteral("0G")) << false;
    // The extra 0 gives 65 digits, which cannot be split into pairs.
    QTest::newRow("odd digit count") << QLatin1String("sha256:0") + QString(Colons).remove(QLatin1Char(':')) << false;
    QTest::newRow("trailing colon") << QLatin1String("sha256:") + Colons + QLatin1Char(':') << false;
    QTest::newRow("openssl's whole line") << QLatin1String("sha256 Fingerprint=") + Colons << false;
}

void TstKnownCameras::parseFingerprint()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // Invalid text must give an empty array, and valid text the exact bytes. The namespace is
    // spelled out because the test slot of the same name hides the function.
    QCOMPARE(KestruneCli::parseFingerprint(text), valid ? counting() : QByteArray());
}

void TstKnownCameras::formatFingerprint()
{
    QCOMPARE(KestruneCli::formatFingerprint(counting()), QLatin1String("sha256:") + Colons);
    QCOMPARE(KestruneCli::parseFingerprint(KestruneCli::formatFingerprint(counting())), counting());
}

void TstKnownCameras::readAndAdd()
{
    QTemporaryDir dir;
    // Neither sub nor folder exists yet, so add() has to create them.
    const QString path = dir.filePath(QStringLiteral("sub/folder/known_cameras"));
    KnownCameras known(path);
    QString error;
    QVERIFY(known.load(&error)); // no file yet: no camera
    QVERIFY(known.fingerprint(QStringLiteral("cam:443")).isEmpty());

    QVERIFY2(known.add(QStringLiteral("Cam.Example:443"), counting(), &error), qPrintable(error));
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFileDevice::Permissions());

    // A person's edit without a final line break stays apart from the next record.
    QVERIFY(writeFile(path, readFile(path) + "# edited\n[::1]:8443 sha256:" + Colons.toLower().toUtf8()));
    // These bytes differ from counting(), so a record read under the wrong camera is noticed. The
    // object has not loaded the edit made behind its back, yet the edit must survive.
    QVERIFY(known.add(QStringLiteral("127.0.0.1:8443"), QByteArray(32, '\xff'), &error));

    // A fresh object answers from the file, not from what the first one remembers.
    KnownCameras reread(path);
    QVERIFY2(reread.load(&error), qPrintable(error));
    QCOMPARE(reread.fingerprint(QStringLiteral("cam.example:443")), counting()); // host names in any case
    QCOMPARE(reread.fingerprint(QStringLiteral("[::1]:8443")), counting());
    QCOMPARE(reread.fingerprint(QStringLiteral("127.0.0.1:8443")), QByteArray(32, '\xff'));
    QVERIFY(reread.fingerprint(QStringLiteral("127.0.0.1:443")).isEmpty()); // the port is part of the camera
    QCOMPARE(reread.lineNumber(QStringLiteral("[::1]:8443")), 4);
    QCOMPARE(reread.lineNumber(QStringLiteral("127.0.0.1:8443")), 5);
}

void TstKnownCameras::damagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("where");

    const QByteArray good = "cam:443 sha256:" + Colons.toUtf8() + '\n';
    QTest::newRow("no fingerprint") << QByteArray(good + "cam2:443\n") << QStringLiteral(", line 2:");
    QTest::newRow("short fingerprint") << QByteArray("# c\n\ncam2:443 sha256:00:01\n") << QStringLiteral(", line 3:");
    // trimmed() drops the line break, so the extra word lands on the second record's own line.
    QTest::newRow("three fields") << QByteArray(good + good.trimmed() + " extra\n") << QStringLiteral(", line 2:");
}

void TstKnownCameras::damagedFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, where);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("known_cameras"));
    QVERIFY(writeFile(path, content));
    KnownCameras known(path);
    QString error;
    QVERIFY(!known.load(&error));
    QVERIFY2(error.startsWith(path + where), qPrintable(error));
}

QTEST_GUILESS_MAIN(TstKnownCameras)
#include "tst_knowncameras.moc"
