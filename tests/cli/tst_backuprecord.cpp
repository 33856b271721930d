// The record a backup carries of its camera, time and sequence: what is written reads
// back the same, whatever the camera's name holds, and stays one XML comment.

#include <QDateTime>
#include <QXmlStreamReader>
#include <QtTest>

#include "backuprecord.h"

using namespace KestruneCli;

// Checks how a backup record is written, read back and refused, and when two camera addresses
// count as one camera. Qt Test calls each slot once per row of the _data slot with the matching
// name, and QFETCH picks up the row's values by column name and type, so the two must change
// together. The class has no fields, so no row depends on another.
class TstBackupRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsBackWhatItWrites_data();
    void readsBackWhatItWrites();
    void refusesWhatIsNoRecord_data();
    void refusesWhatIsNoRecord();
    void sameCamera_data();
    void sameCamera();
};

void TstBackupRecord::readsBackWhatItWrites_data()
{
    QTest::addColumn<QString>("camera");
    QTest::newRow("address and port") << QStringLiteral("192.0.2.91:8080");
    QTest::newRow("a name with dashes, two in a row") << QStringLiteral("cam--lobby-1.example");
    QTest::newRow("https and IPv6") << QStringLiteral("https://[2001:db8::1]:8443");
    QTest::newRow("quotes, markup and a comment's end") << QStringLiteral("a\"b<c>&d-->e");
    QTest::newRow("percent and spaces") << QStringLiteral("100% cam one");
}

void TstBackupRecord::readsBackWhatItWrites()
{
    QFETCH(QString, camera);
    BackupRecord record;
    record.camera = camera;
    record.captured = QDateTime::fromString(QStringLiteral("2027-01-02T16:32:46.123Z"), Qt::ISODateWithMs);
    // Too large for 32 bits (over 4294967295), so a sequence narrowed on the way out or in would
    // fail the comparison below.
    record.sequence = 123456789012LL;
    record.version = QStringLiteral("1.0.0");
    const QByteArray line = backupRecordLine(record);
    QVERIFY2(line.endsWith("-->\n"), line.constData());
    // One comment, and nothing else, before the root element.
    QXmlStreamReader reader(line + "<CameraConfiguration version=\"2\"/>\n");
    QCOMPARE(reader.readNext(), QXmlStreamReader::StartDocument);
    // XML forbids "--" inside a comment, so a camera such as "cam--lobby-1.example" written as it
    // stands would make the reader report an error here instead of a comment.
    QCOMPARE(reader.readNext(), QXmlStreamReader::Comment);
    QCOMPARE(reader.readNext(), QXmlStreamReader::StartElement);
    QVERIFY(!reader.hasError());

    BackupRecord read;
    // The root element is left open: reading a record must work from the head of a file, without a
    // complete document.
    QVERIFY(readBackupRecord(line + "<CameraConfiguration version=\"2\">\n", &read));
    QCOMPARE(read.camera, camera);
    QCOMPARE(read.captured, record.captured);
    QCOMPARE(read.sequence, record.sequence);
    QCOMPARE(read.version, record.version);
}

void TstBackupRecord::refusesWhatIsNoRecord_data()
{
    QTest::addColumn<QByteArray>("head");
    // The rows made from this one spoil a single thing each, so a refusal can be put down to that
    // change.
    const QByteArray good = "<!-- kestrune-backup camera=\"cam\" captured=\"2027-01-02T16:32:46.123Z\" sequence=\"4\" version=\"1.0.0\" -->\n";
    QTest::newRow("a configuration without one") << QByteArray("<CameraConfiguration version=\"2\">\n");
    QTest::newRow("not the first line") << "\n" + good;
    QTest::newRow("no time") << QByteArray(good).replace("2027-01-02T16:32:46.123Z", "soon");
    QTest::newRow("no camera") << QByteArray(good).replace("camera=\"cam\"", "camera=\"\"");
    QTest::newRow("a sequence that is no number") << QByteArray(good).replace("sequence=\"4\"", "sequence=\"-4\"");
    // Starts with the same word as a record but has no fields, so matching the opening alone is
    // not enough.
    QTest::newRow("another comment") << QByteArray("<!-- kestrune-backup of cam -->\n");
}

void TstBackupRecord::refusesWhatIsNoRecord()
{
    QFETCH(QByteArray, head);
    BackupRecord read;
    QVERIFY(!readBackupRecord(head, &read));
}

void TstBackupRecord::sameCamera_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("spelt alike") << QStringLiteral("cam:8080") << QStringLiteral("cam:8080") << true;
    QTest::newRow("the default port written out") << QStringLiteral("Cam") << QStringLiteral("http://cam:80") << true;
    QTest::newRow("another port") << QStringLiteral("cam") << QStringLiteral("cam:8080") << false;
    QTest::newRow("HTTPS on the same port number") << QStringLiteral("https://cam:443") << QStringLiteral("cam:443") << false;
    // The first address is a prefix of the second, which catches a comparison by leading text.
    QTest::newRow("another host") << QStringLiteral("10.0.0.1") << QStringLiteral("10.0.0.10") << false;
}

void TstBackupRecord::sameCamera()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // The namespace is needed: inside the class, the slot of the same name hides the function.
    QCOMPARE(KestruneCli::sameCamera(a, b), same);
    QCOMPARE(KestruneCli::sameCamera(b, a), same);
}

QTEST_GUILESS_MAIN(TstBackupRecord)
#include "tst_backuprecord.moc"
