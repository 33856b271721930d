// The model's codec of the first file format: a file read into Configuration and written
// out again is what Config writes for the same objects, byte for byte.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <Kestrune/config.h>
#include <Kestrune/configuration.h>

#include "testutil.h"

using Kestrune::Config;
using Kestrune::Configuration;
using Kestrune::ConfigurationObject;
using Kind = Kestrune::ConfigurationObject::Kind;

namespace {

// What Config saves after a capture of the maps its own reader found in @p loaded.
QByteArray capturedAs(const Config &loaded, const QString &path)
{
    // Builds the expected bytes without touching Configuration, so the model's writer is measured
    // against Config alone.
    Config captured;
    captured.init();
    // The two arrays run in parallel: the list at an index is added under the group at the same
    // index. A new kind needs an entry in both and a higher loop bound. The order here also sets
    // the order in which the groups are captured.
    const QVector<Kestrune::strMap> *lists[] = {&loaded.getImageList(), &loaded.getWindowList(), &loaded.getServerList(),
                                                &loaded.getEventList(), &loaded.getActionList()};
    const char *groups[] = {"Image", "Motion", "EventServers", "Event", "Event.*.Actions"};
    for (int kind = 0; kind < 5; ++kind) {
        for (const Kestrune::strMap &parameters : *lists[kind])
            captured.addElementToXml(parameters, QString::fromLatin1(groups[kind]));
    }
    // Empty bytes stand for a failed save; the caller rejects them before comparing.
    if (!captured.saveConfig(path))
        return QByteArray();
    return readFile(path);
}

} // namespace

// Content takes two routes, through Config and through Configuration, and both must agree on
// whether it can be read and on the bytes written back. The refusal tests then look at the model
// alone.
class TestFirstFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Gives each data row a new folder; reset() deletes the previous one along with its files.
    void init() { m_dir.reset(new QTemporaryDir); }
    void writtenAsConfigWrites_data();
    void writtenAsConfigWrites();
    void modelOfAFile();
    void refused_data();
    void refused();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestFirstFormat::writtenAsConfigWrites_data()
{
    // A fixture, or inline content; canonical content must come back unchanged.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArray>("content");
    // True when the content is already in the form Config writes. The result is then compared with
    // the input itself and not just between the two writers.
    QTest::addColumn<bool>("canonical");

    // A folder that does not exist lists no files and so adds no rows.
    for (const char *folder : {KESTRUNE_TEST_DATA, KESTRUNE_TEST_DATA "/config", KESTRUNE_TEST_DATA "/hostile",
                               KESTRUNE_TEST_DATA "/../libfuzzer/corpus/config",
                               KESTRUNE_TEST_DATA "/../libfuzzer/regressions/config"}) {
        const QDir dir(QString::fromUtf8(folder));
        for (const QString &name : dir.entryList({QStringLiteral("*.xml")}, QDir::Files)) {
            // Files of another format are left out. A fixture row carries no inline content and is
            // not held to be canonical, so its layout may change on writing.
            if (Configuration::formatOfFile(dir.filePath(name)) == Configuration::FileFormat::First)
                QTest::newRow(qPrintable(dir.dirName() + QLatin1Char('/') + name)) << dir.filePath(name) << QByteArray() << false;
        }
    }
    QTest::newRow("root only") << QString() << QByteArray("<Camera/>\n") << true;
    // Shows how group names map to elements: what capturedAs() adds under "EventServers" and
    // "Event.*.Actions" is written as EventServer and Action directly below the root, not nested
    // in an Event.
    QTest::newRow("every kind") << QString()
        << QByteArray("<Camera>\n <Image>\n  <Name>Front</Name>\n </Image>\n <Motion>\n  <Name>W</Name>\n  <Top>1</Top>\n"
                      " </Motion>\n <EventServer>\n  <Name>Log</Name>\n </EventServer>\n <Event>\n  <Name>E</Name>\n"
                      " </Event>\n <Action>\n  <Server>Log</Server>\n </Action>\n</Camera>\n")
        << true;
    // Values where two writers could easily differ: characters that need escaping, a value of
    // spaces alone, an empty one, a carriage return and a four-byte UTF-8 character. The carriage
    // return is written as a reference because an XML parser turns a literal one into a newline.
    QTest::newRow("escapes and spacing") << QString()
        << QByteArray("<Camera>\n <Motion>\n  <A>&lt;a&amp;b&gt;]]&gt;</A>\n  <B><![CDATA[  ]]></B>\n  <C></C>\n"
                      "  <D>&#xd;</D>\n  <E>caf\xc3\xa9 \xf0\x9f\x98\x80</E>\n </Motion>\n</Camera>\n")
        << false;
    // Parameters out of order, A given twice, an Image with nothing in it, and a Motion below an
    // unknown element. The row states no result of its own: whatever Config makes of these, the
    // model must do the same.
    QTest::newRow("unsorted, repeated, interleaved") << QString()
        << QByteArray("<Camera><Action><Z>1</Z><A>2</A><A>3</A></Action><Image><Name>x</Name></Image><Image/>"
                      "<Other><Motion><Name>deep</Name></Motion></Other></Camera>")
        << false;
    QTest::newRow("declaration and comments") << QString()
        << QByteArray("<?xml version=\"1.0\"?>\n<!--c--><Camera>\n <Event><Name>e</Name><!--x--><Lost>y</Lost></Event>\n</Camera>")
        << false;
}

void TestFirstFormat::writtenAsConfigWrites()
{
    QFETCH(QString, fixture);
    QFETCH(QByteArray, content);
    QFETCH(bool, canonical);
    QString file = fixture;
    if (file.isEmpty()) {
        file = path(QStringLiteral("camera.xml"));
        QVERIFY(writeFile(file, content));
    }

    Config config;
    const bool configReads = config.processConfig(file);
    Configuration model;
    QString error;
    // Config decides what counts as readable. A file that it refuses must be refused by the model
    // too, and the row then ends after checking that the error starts with the file's path.
    QCOMPARE(model.load(file, &error), configReads);
    if (!configReads) {
        QVERIFY(error.startsWith(file + QLatin1String(": ")));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QByteArray expected = capturedAs(config, path(QStringLiteral("captured.xml")));
    // Without this, a failed save in capturedAs() could pass as a match with an empty result from
    // the model.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(model.toFirstFormatFile(), expected);
    if (canonical)
        QCOMPARE(expected, content);

    // Read and written again: the same bytes, the same model.
    const QString written = path(QStringLiteral("written.xml"));
    // toFirstFormatFile() returned bytes in memory; save() has to put those same bytes on disk.
    QVERIFY2(model.save(written, Configuration::FileFormat::First, &error), qPrintable(error));
    QCOMPARE(readFile(written), expected);
    Configuration again;
    QVERIFY2(again.load(written, &error), qPrintable(error));
    // The second model comes from the rewritten file, so equality here means that nothing the
    // model compares was lost or changed on the way out and back.
    QCOMPARE(again, model);
    QCOMPARE(again.toFirstFormatFile(), expected);
}

// What the model holds for a file that records no tokens.
void TestFirstFormat::modelOfAFile()
{
    Configuration model;
    QString error;
    QVERIFY2(model.load(QStringLiteral(KESTRUNE_TEST_DATA "/config/all-groups.xml"), &error), qPrintable(error));
    QCOMPARE(model.count(), 7);
    QStringList windows;
    for (const ConfigurationObject &window : model.objects(Kind::Motion))
        windows.append(window.name());
    QCOMPARE(windows, QStringList({"W1", "W2", "W3"}));
    // Index 3 has three objects ahead of it, and at most two of them are windows, so the full list
    // mixes kinds and is not a list of windows.
    QCOMPARE(model.objects().at(3).name(), QStringLiteral("W3")); // kinds in file order
    // value(0) gives a default object if the list is empty, so a missing action fails the
    // comparison below instead of reading past the end.
    const ConfigurationObject action = model.objects(Kind::Action).value(0);
    QCOMPARE(action.parameters(), (QMap<QString, QString>{{"Order", "0"}, {"Server", "Log"}}));
    QVERIFY(action.token().isEmpty());
    QVERIFY(action.eventToken().isEmpty());
    // Events and actions are tied together by token, so without tokens neither direction finds a
    // partner.
    QVERIFY(model.eventOf(action).isNull());
    QVERIFY(model.actionsOf(model.objects(Kind::Event).value(0)).isEmpty());
    // The windows here have no token either, yet an empty token must not match one of them.
    QVERIFY(model.object(Kind::Motion, QString()).isNull());
    QVERIFY(action.referencePaths().isEmpty());
    // Finding an object by name works without tokens; the action's Server value is this same name.
    QCOMPARE(model.objectsNamed(Kind::EventServer, QStringLiteral("Log")).size(), 1);
}

void TestFirstFormat::refused_data()
{
    QTest::addColumn<QByteArray>("content");
    // Part of the expected message, not the whole of it, so a row can leave out details such as
    // the column.
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << QByteArray() << "not a configuration file";
    QTest::newRow("not xml") << QByteArray("Name=Front\n") << "not a configuration file";
    // Element names in XML are case-sensitive, so "camera" is a different root from "Camera".
    QTest::newRow("other root") << QByteArray("<camera><Image><Name>x</Name></Image></camera>") << "not a configuration file";
    QTest::newRow("truncated") << QByteArray("<Camera><Image><Name>x</Name>") << "not an XML file (line 1";
    QTest::newRow("text after root") << QByteArray("<Camera/>junk") << "not an XML file";
    QTest::newRow("undeclared entity") << QByteArray("<Camera><Image><Name>&a;</Name></Image></Camera>") << "not an XML file";
    // The entity is declared but not used in the document: the declaration alone is enough for a
    // refusal.
    QTest::newRow("external entity") << QByteArray("<!DOCTYPE Camera [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><Camera/>")
                                     << "declares the external entity \"e\"";
    // The 300 nested elements lie below the root, which makes 301 levels against the limit of 256.
    QTest::newRow("too deep") << QByteArray("<Camera>") + QByteArray("<a>").repeated(300) + QByteArray("</a>").repeated(300)
            + QByteArray("</Camera>")
                              << "nested deeper than 256 levels";
}

// A file that must not load gives a reason and leaves the model as it was.
void TestFirstFormat::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    Configuration model;
    // The model starts with an object in it, so that a refused read which cleared it would be
    // noticed.
    QVERIFY(model.read("<Camera><Image><Name>kept</Name></Image></Camera>"));
    const Configuration before = model;
    QString error;
    QVERIFY(!model.read(content, &error));
    QVERIFY2(error.startsWith(reason) || error.contains(reason), qPrintable(error));
    QCOMPARE(model, before);
    // Checks the content directly as well. If a failed read had altered data shared with the copy,
    // the two models would still compare equal.
    QCOMPARE(model.objects().value(0).name(), QStringLiteral("kept"));
}

QTEST_GUILESS_MAIN(TestFirstFormat)
#include "tst_firstformat.moc"
