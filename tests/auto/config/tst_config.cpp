/*
 * Runs Config in both directions and compares the outcome with what each row states. Captures go
 * in through init() and addElementToXml() and come out as bytes from saveConfig() or toString();
 * files go in through processConfig() and come out of the five list getters, which dump() turns
 * into comparable text. Each test row starts with a fresh temporary directory from init(). Hostile
 * files are loaded in a second process: loadInChild() starts this same program with a flag, main()
 * then hands over to childMain(), and the parent matches the one line that it prints.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <sys/resource.h>

#include <Kestrune/config.h>

#include "config_p.h"

using Kestrune::Config;
using Kestrune::strMap;

namespace {

// A list of pairs and not a map, because the order of groups matters and a group may come more
// than once, as in Motion, Image, Motion.
typedef QList<QPair<QString, strMap>> Capture;

// The five lists a load fills, in one value so a row can state them all.
struct Lists
{
    // Rows and dump() fill this by position, so a change of order here has to be made there too.
    QVector<strMap> image, window, server, event, action;
};

// Ends in a slash, so a fixture name can be appended as it is, also one that climbs out with ../.
const QString DataDir = QStringLiteral(KESTRUNE_TEST_DATA "/config/");
const QByteArray ChildFlag = "--load-in-child";

// A file that cannot be opened gives the same empty result as an empty file; a test that must tell
// them apart has to check that the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // write() may just fill the buffer, so flush() is part of the condition: an error that shows
    // up when the bytes reach the file counts as well.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

strMap map(std::initializer_list<std::pair<QString, QString>> entries)
{
    strMap result;
    for (const auto &entry : entries)
        result.insert(entry.first, entry.second);
    return result;
}

QString dumpList(const char *name, const QVector<strMap> &list)
{
    // A list that holds one empty map reads "image: { }" and an empty list "image:", so the two do
    // not compare equal. A window named W1 reads as window: { Name="W1" }.
    QString text = QLatin1String(name) + QLatin1Char(':');
    for (const strMap &m : list) {
        text += QLatin1String(" {");
        for (auto it = m.constBegin(); it != m.constEnd(); ++it)
            text += QLatin1Char(' ') + it.key() + QLatin1String("=\"") + it.value() + QLatin1Char('"');
        text += QLatin1String(" }");
    }
    return text + QLatin1Char('\n');
}

// A text form, so a failing comparison shows both sides readably.
QString dump(const Lists &lists)
{
    return dumpList("image", lists.image) + dumpList("window", lists.window) + dumpList("server", lists.server)
        + dumpList("event", lists.event) + dumpList("action", lists.action);
}

QString dump(const Config &config)
{
    // The getters must stand in the order of the members of Lists; all five have the same type, so
    // the compiler would not notice two that are swapped.
    return dump(Lists{ config.getImageList(), config.getWindowList(), config.getServerList(), config.getEventList(),
                       config.getActionList() });
}

// What tests/data/config/all-groups.xml holds.
Lists allGroups()
{
    // Has to change together with the fixture: the load tests use it both as an expected result
    // and as the earlier state that a failed load must keep.
    Lists lists;
    lists.image << map({ { "Name", "Front" }, { "Resolution", "640x480" } });
    lists.window << map({ { "Name", "W1" }, { "Top", "10" } }) << map({ { "Name", "W2" } }) << map({ { "Name", "W3" } });
    lists.server << map({ { "Address", "127.0.0.1" }, { "Name", "Log" }, { "Port", "9000" } });
    lists.event << map({ { "Enabled", "yes" }, { "Name", "Motion alarm" } });
    lists.action << map({ { "Order", "0" }, { "Server", "Log" } });
    return lists;
}

Lists images(const QVector<strMap> &image)
{
    // For rows that fill the image list and expect the other four to be empty.
    Lists lists;
    lists.image = image;
    return lists;
}

QString wrap(const char *groups)
{
    // Supplies the root element, without which a load is refused, so that a row shows just the
    // groups it is about.
    return QLatin1String("<Camera>") + QString::fromUtf8(groups) + QLatin1String("</Camera>");
}

// Runs one load in a child copy of this test, so a crash or a runaway allocation
// fails the row instead of ending the whole run. Returns the child's report.
QString loadInChild(const QString &path, QString *failure)
{
    QProcess child;
    // The report is read from standard output alone; warnings or a crash message on standard error
    // must not get mixed into it.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // The flag and the path make three arguments with the program name, which is what main() looks
    // for.
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(ChildFlag), path });
    if (!child.waitForStarted()) {
        *failure = QStringLiteral("child did not start");
        return QString();
    }
    // A guard against a hang, far above any normal load.
    if (!child.waitForFinished(300000)) {
        // After the kill the second wait lets the process end before the QProcess object is
        // destroyed.
        child.kill();
        child.waitForFinished();
        *failure = QStringLiteral("load did not end within 300 s");
        return QString();
    }
    // Trimming takes off the line end, so a refused load reads "ok=0 images=0 chars=0 first=" with
    // nothing after it.
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    // A process ended by a signal shows in the exit status, one that stopped itself with an error
    // in the exit code, so both are tested. The last 500 bytes of standard error go into the
    // message, since the reason tends to stand at the end.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        *failure = QStringLiteral("load crashed (exit status %1, code %2): %3")
                       .arg(child.exitStatus())
                       .arg(child.exitCode())
                       .arg(QString::fromUtf8(child.readAllStandardError().right(500)));
        return QString();
    }
    return out;
}

int childMain(int argc, char **argv)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUNE_TEST_ASAN
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(KESTRUNE_TEST_ASAN)
    // AddressSanitizer reserves far more address space, so the cap is for plain builds.
    // A load that tries to expand a billion entities ends here rather than taking the machine.
    const rlimit memory{ rlim_t(2) << 30, rlim_t(2) << 30 };
    // Soft and hard limit are both 2 GiB; 2 << 30 does not fit a 32-bit int, hence the rlim_t. It
    // is set before the load, so an allocation beyond it fails in this process and the parent sees
    // the row fail.
    setrlimit(RLIMIT_AS, &memory);
#endif
    QCoreApplication app(argc, argv);
    Config config;
    const bool ok = config.processConfig(QString::fromLocal8Bit(argv[2]));
    // Adds up the lengths of the values in the image list, so text that entities expand to would
    // show in the report. An image with just the name deep gives 4.
    qsizetype chars = 0;
    for (const strMap &m : config.getImageList())
        for (const QString &value : m)
            chars += value.size();
    const QVector<strMap> &list = config.getImageList();
    // Cut to 40 characters, so that an expanded value cannot flood the report; an empty list is
    // tested first because first() needs an element.
    const QString first = list.isEmpty() ? QString() : list.first().value(QStringLiteral("Name")).left(40);
    QTextStream(stdout) << "ok=" << ok << " images=" << list.size() << " chars=" << chars << " first=" << first << Qt::endl;
    // A refused file is a normal outcome and is told by ok=0. Any other exit code means to the
    // parent that the load crashed.
    return 0;
}

} // namespace

// Needed for the types to serve as columns of test data, which are stored in a QVariant.
Q_DECLARE_METATYPE(Capture)
Q_DECLARE_METATYPE(Lists)

class TestConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this slot by its name before every test function and again before every data
    // row.
    void init();
    void loadedDeclarationIsNotSaved();

    void fileFormat_data();
    void fileFormat();
    void saveWithoutInit();
    void initTwice();
    void initLeavesLists();
    void roundTrip_data();
    void roundTrip();
    void newerLetterKeys_data();
    void newerLetterKeys();
    void saveFailures_data();
    void saveFailures();
    void saveFailsOnFullDisk();

    void load_data();
    void load();
    void loadTwice();
    void hostile_data();
    void hostile();
    void externalEntityMarker();
    void manyObjects();
    void loadedSavedAsItsDocument_data();
    void loadedSavedAsItsDocument();
    void copiesAreIndependent_data();
    void copiesAreIndependent();

private:
    // Valid once init() has made the directory.
    QString tempPath(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestConfig::init()
{
    // Assigning the new directory destroys the one before it, which removes its files, so no row
    // can see what an earlier one left behind.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestConfig::fileFormat_data()
{
    QTest::addColumn<Capture>("capture");
    QTest::addColumn<QByteArray>("expected");

    const strMap nameOnly = map({ { "Name", "v3" } });

    // The group EventServers is written as the element EventServer. Indentation is one space per
    // level, and the file ends with a line feed.
    QTest::newRow("two groups") << Capture{ { "Image", map({ { "Name", "v1" }, { "Resolution", "v2" } }) },
                                            { "EventServers", nameOnly } }
        << QByteArray("<Camera>\n <Image>\n  <Name>v1</Name>\n  <Resolution>v2</Resolution>\n </Image>\n"
                      " <EventServer>\n  <Name>v3</Name>\n </EventServer>\n</Camera>\n");
    QTest::newRow("root only") << Capture{} << QByteArray("<Camera/>\n");
    // A group without parameters still gets its element, in the short form; an empty parameter
    // value, in the next row, is written with both tags.
    QTest::newRow("empty map") << Capture{ { "Image", strMap() } } << QByteArray("<Camera>\n <Image/>\n</Camera>\n");
    QTest::newRow("empty value") << Capture{ { "Image", map({ { "Name", "" } }) } }
        << QByteArray("<Camera>\n <Image>\n  <Name></Name>\n </Image>\n</Camera>\n");

    // Group names: two are mapped, the rest stand as given.
    QTest::newRow("Event.*.Actions") << Capture{ { "Event.*.Actions", nameOnly } }
        << QByteArray("<Camera>\n <Action>\n  <Name>v3</Name>\n </Action>\n</Camera>\n");
    // The mapping of group names goes by exact case, so this one is written as given.
    QTest::newRow("eventservers lower case") << Capture{ { "eventservers", nameOnly } }
        << QByteArray("<Camera>\n <eventservers>\n  <Name>v3</Name>\n </eventservers>\n</Camera>\n");
    // The mapping goes by the whole name: a name that merely starts with EventServers is not
    // changed.
    QTest::newRow("EventServers.TCP") << Capture{ { "EventServers.TCP", nameOnly } }
        << QByteArray("<Camera>\n <EventServers.TCP>\n  <Name>v3</Name>\n </EventServers.TCP>\n</Camera>\n");
    // Groups are neither sorted nor merged: the two Motion groups stay apart with the Image
    // between them.
    QTest::newRow("group order kept") << Capture{ { "Motion", nameOnly }, { "Image", nameOnly }, { "Motion", nameOnly } }
        << QByteArray("<Camera>\n <Motion>\n  <Name>v3</Name>\n </Motion>\n <Image>\n  <Name>v3</Name>\n </Image>\n"
                      " <Motion>\n  <Name>v3</Name>\n </Motion>\n</Camera>\n");
    // An asterisk, an empty name and a leading digit are not allowed in an element name. Each such
    // group is dropped with its parameters, which leaves the bare root.
    QTest::newRow("group name not xml") << Capture{ { "Event.*", nameOnly }, { "", nameOnly }, { "1abc", nameOnly } }
        << QByteArray("<Camera/>\n");

    // Inserted out of order on purpose. The keys come out by character code, A 65, B 66, a 97, b
    // 98, so capitals go before small letters.
    strMap unordered;
    unordered.insert(QStringLiteral("b"), QStringLiteral("1"));
    unordered.insert(QStringLiteral("A"), QStringLiteral("2"));
    unordered.insert(QStringLiteral("a"), QStringLiteral("3"));
    unordered.insert(QStringLiteral("B"), QStringLiteral("4"));
    QTest::newRow("keys ascending") << Capture{ { "Motion", unordered } }
        << QByteArray("<Camera>\n <Motion>\n  <A>2</A>\n  <B>4</B>\n  <a>3</a>\n  <b>1</b>\n </Motion>\n</Camera>\n");

    QTest::newRow("markup escaped") << Capture{ { "Image", map({ { "Name", "a<b&c" } }) } }
        << QByteArray("<Camera>\n <Image>\n  <Name>a&lt;b&amp;c</Name>\n </Image>\n</Camera>\n");
    // The last character lies beyond U+FFFF: two units in a QString, four bytes in the file.
    QTest::newRow("utf-8 value") << Capture{ { "Image", map({ { "Name", QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80") } }) } }
        << QByteArray("<Camera>\n <Image>\n  <Name>caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80</Name>\n </Image>\n</Camera>\n");

    // Spacing alone goes in CDATA, unless it holds a carriage return.
    QTest::newRow("spacing value") << Capture{ { "Image", map({ { "Name", " \t\n" } }) } }
        << QByteArray("<Camera>\n <Image>\n  <Name><![CDATA[ \t\n]]></Name>\n </Image>\n</Camera>\n");
    // A reader turns a plain carriage return into a line feed, so it is written as a character
    // reference. In A the line feed after it can stay as it is.
    QTest::newRow("carriage returns") << Capture{ { "Image", map({ { "A", "\r\n" }, { "B", "x\ry" } }) } }
        << QByteArray("<Camera>\n <Image>\n  <A>&#xd;\n</A>\n  <B>x&#xd;y</B>\n </Image>\n</Camera>\n");

    // Entries that XML cannot carry are left out, the rest stay.
    QTest::newRow("key not xml name")
        << Capture{ { "Image", map({ { "1abc", "x" }, { "a b", "x" }, { "", "x" }, { "a<b", "x" }, { "a x=''", "x" }, { QString::fromUtf8("é x=''"), "x" }, { "Na-me", "ok1" }, { "Name", "ok2" } }) } }
        << QByteArray("<Camera>\n <Image>\n  <Na-me>ok1</Na-me>\n  <Name>ok2</Name>\n </Image>\n</Camera>\n");
    // U+0001, U+FFFE, half of a surrogate pair and U+0000 have no place in an XML file, not even
    // as a reference. Their entries go as a whole, key included, and B stays.
    QTest::newRow("value with control chars")
        << Capture{ { "Image", map({ { "A", QStringLiteral("x\x01y") }, { "B", "ok" }, { "C", QString(QChar(0xfffe)) },
                                     { "D", QString(QChar(0xd800)) }, { "E", QString(QChar(0)) } }) } }
        << QByteArray("<Camera>\n <Image>\n  <B>ok</B>\n </Image>\n</Camera>\n");
}

void TestConfig::fileFormat()
{
    QFETCH(Capture, capture);
    QFETCH(QByteArray, expected);

    Config config;
    // Starts the document; without it there is no root element to save, as saveWithoutInit()
    // shows.
    config.init();
    for (const auto &group : capture)
        config.addElementToXml(group.second, group.first);

    const QString path = tempPath(QStringLiteral("camera.xml"));
    QVERIFY(config.saveConfig(path));
    QCOMPARE(readAll(path), expected);
    // toString() and the file must agree to the byte, so later tests may use either one.
    QCOMPARE(config.toString().toUtf8(), expected);

    // Saving again, over the file and to a new one, gives the same bytes.
    QVERIFY(config.saveConfig(path));
    // Saving must not use up or change the document, and writing over a file must leave nothing of
    // the old text.
    QCOMPARE(readAll(path), expected);
    const QString second = tempPath(QStringLiteral("second.xml"));
    QVERIFY(config.saveConfig(second));
    QCOMPARE(readAll(second), expected);

    // Whatever was left out, the file still loads.
    Config loader;
    QVERIFY(loader.processConfig(path));
}

void TestConfig::saveWithoutInit()
{
    // Without init() there is no document: the save succeeds and writes an empty file. Existence
    // and size are checked apart because readAll() gives the same for a missing file.
    Config config;
    const QString path = tempPath(QStringLiteral("empty.xml"));
    QVERIFY(config.saveConfig(path));
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    QCOMPARE(config.toString(), QString());
}

void TestConfig::initTwice()
{
    Config config;
    config.init();
    config.addElementToXml(map({ { "Name", "first" } }), QStringLiteral("Image"));
    // The second init() starts a new document, so the image added before it must be gone and the
    // window added after it stands alone.
    config.init();
    config.addElementToXml(map({ { "Name", "second" } }), QStringLiteral("Motion"));
    QCOMPARE(config.toString().toUtf8(), QByteArray("<Camera>\n <Motion>\n  <Name>second</Name>\n </Motion>\n</Camera>\n"));
}

void TestConfig::initLeavesLists()
{
    Config config;
    QVERIFY(config.processConfig(DataDir + QLatin1String("all-groups.xml")));
    // init() and addElementToXml() work on the document and loads fill the lists. Starting a
    // capture on a loaded object therefore leaves the lists of the load, and the new image does
    // not appear in them.
    config.init();
    config.addElementToXml(map({ { "Name", "new" } }), QStringLiteral("Image"));
    QCOMPARE(dump(config), dump(allGroups()));
}

void TestConfig::roundTrip_data()
{
    QTest::addColumn<Capture>("capture");
    QTest::addColumn<Lists>("expected");

    Lists all;
    all.image << map({ { "Name", "Front" }, { "Resolution", "640x480" } }) << map({ { "Name", "Second" } });
    all.window << map({ { "Name", "W1" } }) << map({ { "Name", "W2" } }) << map({ { "Name", "W3" } });
    all.server << map({ { "Address", "127.0.0.1" }, { "Port", "9000" } });
    all.event << map({ { "Name", "E1" } });
    all.action << map({ { "Order", "0" } });
    // Groups come mixed, Motion, Image, Motion and so on. Each list must keep the order of its own
    // group: the windows load as W1, W2, W3 although other groups stand between them.
    QTest::newRow("all groups, order kept")
        << Capture{ { "Motion", all.window[0] }, { "Image", all.image[0] },  { "Motion", all.window[1] },
                    { "EventServers", all.server[0] }, { "Event", all.event[0] }, { "Event.*.Actions", all.action[0] },
                    { "Image", all.image[1] }, { "Motion", all.window[2] } }
        << all;

    // Values that break careless escaping: ]]> would end a CDATA section, and the text &amp;&#x41;
    // has to come back as those same characters and not as &A, so its ampersands must be escaped
    // on save.
    const QVector<strMap> values{ map({ { "Amp", "a&b" },
                                        { "Lt", "<x>" },
                                        { "Cdata", "]]>" },
                                        { "Quotes", "\"'" },
                                        { "Entity", "&amp;&#x41;" },
                                        { "Text", QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80") },
                                        { "Padded", " a b " },
                                        { "Lines", "one\ntwo\tthree" },
                                        { QString::fromUtf8("\xc3\xa9t\xc3\xa9"), "key non-ascii" },
                                        { "Na-me", "key with dash" } }) };
    QTest::newRow("values kept") << Capture{ { "Image", values[0] } } << images(values);
    // The last key holds an Arabic digit and a combining accent, which XML allows inside a name
    // but not at its start; the same goes for the dot and the dash in the key before it.
    QTest::newRow("non-ascii keys")
        << Capture{ { "Image", map({ { QString::fromUtf8("\xc3\xa9t\xc3\xa9"), "1" }, { QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), "2" },
                                     { QStringLiteral("_a.b-c"), "5" },
                                     { QStringLiteral("x\u0661\u0301"), "6" } }) } }
        << images({ map({ { QString::fromUtf8("\xc3\xa9t\xc3\xa9"), "1" }, { QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), "2" },
                          { QStringLiteral("_a.b-c"), "5" },
                          { QStringLiteral("x\u0661\u0301"), "6" } }) });
    QTest::newRow("carriage return kept") << Capture{ { "Image", map({ { "Name", "a\r\nb\rc" } }) } }
        << images({ map({ { "Name", "a\r\nb\rc" } }) });
    // A reader turns a line end inside CDATA into a line feed, so spacing only with a
    // carriage return must not go in CDATA.
    const strMap spacing = map({ { "Crlf", "\r\n" }, { "Cr", "\r" }, { "Mixed", " \t\r \n\r" }, { "Spaces", "  " } });
    QTest::newRow("spacing with carriage returns kept") << Capture{ { "Image", spacing } } << images({ spacing });
    // The bad key and the bad value cost their own entries and not the group.
    QTest::newRow("skipped entry, rest kept")
        << Capture{ { "Image", map({ { "1abc", "x" }, { "Bad", "\x01" }, { "Good", "y" } }) } }
        << images({ map({ { "Good", "y" } }) });
}

void TestConfig::roundTrip()
{
    QFETCH(Capture, capture);
    QFETCH(Lists, expected);

    Config capturer;
    capturer.init();
    for (const auto &group : capture)
        capturer.addElementToXml(group.second, group.first);
    const QString path = tempPath(QStringLiteral("camera.xml"));
    QVERIFY(capturer.saveConfig(path));

    // A second object does the loading, so what it holds can have come from the file alone.
    Config loader;
    QVERIFY(loader.processConfig(path));
    QCOMPARE(dump(loader), dump(expected));
}

// Letters that QChar counts as letters but that the parser's older name tables do not
// know: the key must either be left out on save or come back, and the rest of the
// file must load whole in both cases.
void TestConfig::newerLetterKeys_data()
{
    QTest::addColumn<QString>("key");

    QTest::newRow("U+0620 arabic letter") << QStringLiteral("\u0620x");
    QTest::newRow("U+1C90 georgian capital") << QStringLiteral("\u1c90x");
    // XML has one rule for the first character of a name and a wider one for the rest, so a letter
    // is also tried in second place.
    QTest::newRow("U+0620 inside the name") << QStringLiteral("x\u0620");
}

void TestConfig::newerLetterKeys()
{
    QFETCH(QString, key);

    Config capturer;
    capturer.init();
    // The parameter A beside the odd key and the Motion group after it show whether the rest of
    // the file survives.
    capturer.addElementToXml(map({ { "A", "1" }, { key, "2" } }), QStringLiteral("Image"));
    capturer.addElementToXml(map({ { "Name", "W1" } }), QStringLiteral("Motion"));
    const QString path = tempPath(QStringLiteral("camera.xml"));
    QVERIFY(capturer.saveConfig(path));

    // The two accepted outcomes: the key came back with its value, or its entry was left out. Both
    // need A and the window.
    Lists kept;
    kept.image << map({ { "A", "1" }, { key, "2" } });
    kept.window << map({ { "Name", "W1" } });
    Lists skipped = kept;
    skipped.image = { map({ { "A", "1" } }) };

    Config loader;
    QVERIFY(loader.processConfig(path));
    const QString loaded = dump(loader);
    // Anything else fails, such as a key that came back changed or a group lost after it. The
    // message shows the file too, since the fault may lie in saving or in loading.
    QVERIFY2(loaded == dump(kept) || loaded == dump(skipped),
             qPrintable(QStringLiteral("loaded:\n%1file:\n%2").arg(loaded, QString::fromUtf8(readAll(path)))));
}

void TestConfig::saveFailures_data()
{
    QTest::addColumn<QString>("target");

    QTest::newRow("missing directory") << QStringLiteral("missing/camera.xml");
    // Saving must not create directories on the way; the listing taken before and after shows it
    // if it does.
    QTest::newRow("missing directories") << QStringLiteral("missing/deeper/camera.xml");
    QTest::newRow("target is a directory") << QStringLiteral("existing");
    // Here old.xml is an ordinary file, so no path can lead through it.
    QTest::newRow("parent is a file") << QStringLiteral("old.xml/camera.xml");
}

void TestConfig::saveFailures()
{
    QFETCH(QString, target);

    const QByteArray old("<Camera>\n <Image>\n  <Name>old</Name>\n </Image>\n</Camera>\n");
    QVERIFY(writeAll(tempPath(QStringLiteral("old.xml")), old));
    // Serves the row whose target is a directory. The file put inside it shows that the directory
    // was not replaced or emptied.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("existing")));
    QVERIFY(writeAll(tempPath(QStringLiteral("existing/inside.xml")), old));
    // Goes into subdirectories and includes hidden files, so a temporary file left by the failed
    // save would show. Sorted, because the iterator promises no order.
    const auto listing = [&] {
        QStringList names;
        QDirIterator it(m_dir->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            names << it.next();
        names.sort();
        return names;
    };
    const QStringList before = listing();

    Config config;
    config.init();
    config.addElementToXml(map({ { "Name", "new" } }), QStringLiteral("Image"));
    // Has to be announced before the call. It also makes the message a requirement: QtTest fails
    // the test if the message does not come.
    QTest::ignoreMessage(QtDebugMsg, "Failed to write data!");
    QVERIFY(!config.saveConfig(tempPath(target)));

    // A failed save leaves the directory as it was, names and contents.
    QCOMPARE(listing(), before);
    QCOMPARE(readAll(tempPath(QStringLiteral("old.xml"))), old);
    QCOMPARE(readAll(tempPath(QStringLiteral("existing/inside.xml"))), old);
}

// The write itself fails half way (a full disk, here a file size limit): the old file
// must stay whole. Read-only directories do not stop root, who runs the tests here.
void TestConfig::saveFailsOnFullDisk()
{
    const QString path = tempPath(QStringLiteral("camera.xml"));
    const QByteArray old("<Camera>\n <Image>\n  <Name>old</Name>\n </Image>\n</Camera>\n");
    QVERIFY(writeAll(path, old));

    Config config;
    config.init();
    strMap big;
    // Padded numbers, P0000 to P1999, make 2000 different keys, enough text to run well past the
    // limit set below.
    for (int i = 0; i < 2000; ++i)
        big.insert(QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("value %1").arg(i));
    config.addElementToXml(big, QStringLiteral("Image"));
    // Makes sure that the text is more than four times the limit of 4096 bytes, so the write
    // cannot fit by chance.
    QVERIFY(config.toString().size() > 16384);

    rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process that writes past the limit. Ignored, it lets the write
    // fail with an error, which is what a full disk looks like to the saving code.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit goes down. The hard one stays, so the process may raise the soft one
    // again without special rights.
    limit.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    QTest::ignoreMessage(QtDebugMsg, "Failed to write data!");
    const bool written = config.saveConfig(path);
    // Put back before the first check, because a failing check returns from the function and would
    // leave the limit in force for the tests that follow and for any log file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QCOMPARE(readAll(path), old);
    // The directory must hold the old file and nothing else, hidden files included, so a
    // half-written temporary file has to be removed.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{ QStringLiteral("camera.xml") });
}

void TestConfig::load_data()
{
    // A fixture name under tests/data/config, or inline content when empty.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("ok");
    // Unused when ok is false: the lists must then be those of the earlier load.
    QTest::addColumn<Lists>("expected");

    // Has two uses: in rows with ok true it states that the lists come out empty, in rows with ok
    // false it just fills the column.
    const Lists none;

    QTest::newRow("saved format, all groups") << QStringLiteral("all-groups.xml") << QString() << true << allGroups();
    // The row's servers, windows and actions are empty although the earlier load had some, so a
    // load replaces all five lists, also those the new file has nothing for.
    QTest::newRow("a second file replaces") << QStringLiteral("other.xml") << QString() << true
        << Lists{ { map({ { "Name", "Back" } }) }, {}, {}, { map({ { "Name", "Tamper" } }) }, {} };
    QTest::newRow("missing file") << QStringLiteral("no-such-file.xml") << QString() << false << none;
    // With neither a fixture nor content, load() writes a file of no bytes.
    QTest::newRow("empty file") << QString() << QString() << false << none;
    QTest::newRow("not xml") << QString() << QStringLiteral("Name=Front\n") << false << none;
    QTest::newRow("truncated") << QString() << QStringLiteral("<Camera><Image><Name>x</Name>") << false << none;
    // The path climbs from data/config to the tests directory, so the fuzzer's files are used
    // where they lie.
    QTest::newRow("truncated, fuzz corpus") << QStringLiteral("../../libfuzzer/corpus/config/truncated.xml") << QString() << false << none;
    QTest::newRow("truncated in mixed content, fuzz corpus")
        << QStringLiteral("../../libfuzzer/corpus/config/mixed-content-truncated.xml") << QString() << false << none;
    QTest::newRow("wrong root, fuzz corpus") << QStringLiteral("../../libfuzzer/corpus/config/wrong-root.xml") << QString() << false << none;
    // The group before the stray text is complete, yet nothing of it may be taken: a file loads as
    // a whole or not at all.
    QTest::newRow("text after root") << QString() << QStringLiteral("<Camera><Image><Name>x</Name></Image></Camera>junk") << false << none;
    QTest::newRow("root lower case") << QString() << QStringLiteral("<camera><Image><Name>x</Name></Image></camera>") << false << none;
    QTest::newRow("root Config") << QString() << QStringLiteral("<Config><Image><Name>x</Name></Image></Config>") << false << none;
    // A root without groups is a good file. It loads, and it empties the lists.
    QTest::newRow("root only") << QString() << QStringLiteral("<Camera/>") << true << none;
    QTest::newRow("root with text only") << QString() << QStringLiteral("<Camera>hello</Camera>") << true << none;

    // Prolog variants.
    QTest::newRow("declaration") << QString()
        << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Camera><Image><Name>x</Name></Image></Camera>\n")
        << true << images({ map({ { "Name", "x" } }) });
    // The mark stands before the root and must not count as text there.
    QTest::newRow("byte order mark") << QString()
        << QStringLiteral("\ufeff<Camera><Image><Name>x</Name></Image></Camera>\n") << true << images({ map({ { "Name", "x" } }) });
    QTest::newRow("crlf line ends") << QString()
        << QStringLiteral("<Camera>\r\n <Image>\r\n  <Name>x</Name>\r\n  <Size>2</Size>\r\n </Image>\r\n</Camera>\r\n")
        << true << images({ map({ { "Name", "x" }, { "Size", "2" } }) });

    // Group elements.
    QTest::newRow("group without children") << QString() << wrap("<Image/><Image></Image><Image> </Image>") << true << none;
    // A group whose content starts with text is skipped whole, Name included. Spacing does not
    // count as such text, or no indented file would load.
    QTest::newRow("group starting with text") << QString() << wrap("<Image>text<Name>x</Name></Image>") << true << none;
    QTest::newRow("group starting with comment") << QString() << wrap("<Image><!--c--><Name>x</Name></Image>") << true << none;
    // Reading of a group stops at the comment: A and B are kept, C after it is not. An
    // instruction, in the next row, ends it in the same way.
    QTest::newRow("comment between parameters") << QString()
        << wrap("<Image><A>1</A><B>2</B><!-- note --><C>3</C></Image>") << true << images({ map({ { "A", "1" }, { "B", "2" } }) });
    QTest::newRow("instruction between parameters") << QString()
        << wrap("<Image><A>1</A><?note x?><C>3</C></Image>") << true << images({ map({ { "A", "1" } }) });
    // Groups are found at any depth under the root, not just as its children.
    QTest::newRow("nested deeper") << QString() << wrap("<Foo><Bar><Image><Name>deep</Name></Image></Bar></Foo>")
        << true << images({ map({ { "Name", "deep" } }) });
    // A load knows the singular EventServer, the name that a save writes for this group.
    QTest::newRow("EventServers not recognised") << QString() << wrap("<EventServers><Name>x</Name></EventServers>")
        << true << none;
    QTest::newRow("group names are case sensitive") << QString() << wrap("<image><Name>x</Name></image><MOTION><Name>y</Name></MOTION>")
        << true << none;

    // Parameter values.
    QTest::newRow("parameter without content") << QString() << wrap("<Image><A/><B></B></Image>")
        << true << images({ map({ { "A", "" }, { "B", "" } }) });
    // The value is what stands at the start of the parameter. A begins with an element, so it is
    // empty and the text after that element is not picked up; B is read as usual.
    QTest::newRow("parameter starting with element") << QString() << wrap("<Image><A><X>1</X>tail</A><B>2</B></Image>")
        << true << images({ map({ { "A", "" }, { "B", "2" } }) });
    QTest::newRow("parameter starting with comment") << QString() << wrap("<Image><A><!--c-->tail</A></Image>")
        << true << images({ map({ { "A", "" } }) });
    // Plain spacing counts as layout and gives an empty value; this is why a save puts a value
    // made of spacing in CDATA.
    QTest::newRow("value of spaces") << QString() << wrap("<Image><A>   </A></Image>") << true << images({ map({ { "A", "" } }) });
    // Hex 41 is A and decimal 233 is é, so named, hex and decimal references are all resolved.
    QTest::newRow("value references") << QString() << wrap("<Image><A>&lt;&amp;&#x41;&#233;</A></Image>")
        << true << images({ map({ { "A", QStringLiteral("<&A\u00e9") } }) });
    // Inside CDATA nothing is markup: the tag and the &amp; arrive letter for letter.
    QTest::newRow("value cdata") << QString() << wrap("<Image><A><![CDATA[<b>&amp;]]></A></Image>")
        << true << images({ map({ { "A", "<b>&amp;" } }) });
    // A carriage return written as a reference cannot be layout, so the whole value counts, with
    // the space before it and the line feed after it.
    QTest::newRow("value of a carriage return") << QString() << wrap("<Image><A>&#13;</A><B> &#xd;\n</B></Image>")
        << true << images({ map({ { "A", "\r" }, { "B", " \r\n" } }) });
    // Three pieces, a space, a carriage return and a line feed, make one value of three
    // characters.
    QTest::newRow("cdata and a carriage return") << QString() << wrap("<Image><A><![CDATA[ ]]>&#xd;<![CDATA[\n]]></A></Image>")
        << true << images({ map({ { "A", " \r\n" } }) });
    // The last one wins: A is 2, and there is still one map for the group.
    QTest::newRow("duplicate parameter") << QString() << wrap("<Image><A>1</A><B>x</B><A>2</A></Image>")
        << true << images({ map({ { "A", "2" }, { "B", "x" } }) });
}

void TestConfig::load()
{
    QFETCH(QString, fixture);
    QFETCH(QString, content);
    QFETCH(bool, ok);
    QFETCH(Lists, expected);

    QString path;
    // A row with a fixture is read in place; any other, also one with empty content, goes through
    // a temporary file.
    if (!fixture.isEmpty()) {
        path = DataDir + fixture;
    } else {
        path = tempPath(QStringLiteral("camera.xml"));
        QVERIFY(writeAll(path, content.toUtf8()));
    }

    // An earlier load, which a good load replaces and a failed one keeps, document included.
    Config config;
    QVERIFY(config.processConfig(DataDir + QLatin1String("all-groups.xml")));
    const QString earlier = config.toString();

    // On failure the lists must be those of all-groups.xml, untouched, and not empty or partly
    // filled.
    QCOMPARE(config.processConfig(path), ok);
    QCOMPARE(dump(config), dump(ok ? expected : allGroups()));

    // What was loaded is saved so that it loads the same again.
    if (ok) {
        // Comparing with the expected lists and not with the first object also catches an error
        // that both loads would share.
        const QString saved = tempPath(QStringLiteral("saved.xml"));
        QVERIFY(config.saveConfig(saved));
        Config again;
        QVERIFY(again.processConfig(saved));
        QCOMPARE(dump(again), dump(expected));
    }
    if (!ok)
        QCOMPARE(config.toString(), earlier);

    // A capture's document stays too.
    Config capture;
    // Here the document was built by a capture and not read from a file; a failed load must keep
    // that one as well.
    capture.init();
    capture.addElementToXml(map({ { "Name", "kept" } }), QStringLiteral("Motion"));
    const QString captured = capture.toString();
    QCOMPARE(capture.processConfig(path), ok);
    if (!ok)
        QCOMPARE(capture.toString(), captured);
}

void TestConfig::loadTwice()
{
    Config config;
    const QString path = DataDir + QLatin1String("all-groups.xml");
    QVERIFY(config.processConfig(path));
    QVERIFY(config.processConfig(path));
    // Lists that were added to instead of replaced would hold each map twice here.
    QCOMPARE(dump(config), dump(allGroups()));
}

void TestConfig::hostile_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArray>("generated");
    // What the child may report: "ok=<load result> images=<maps> chars=<value length> first=<name>".
    QTest::addColumn<QString>("pattern");

    // What the child reports for a file that was not loaded. The child starts with an empty
    // object, so nothing of an earlier load can show.
    const QString refused = QStringLiteral("ok=0 images=0 chars=0 first=");

    // Elements inside one another, far deeper than any real file: refused, or read whole.
    const int depth = 100000;
    QByteArray deep("<Camera>");
    // Each level takes 11 bytes, 5 for the opening tag and 6 for the closing one, so 12 a level
    // and 100 more hold the whole text without growing.
    deep.reserve(depth * 12 + 100);
    for (int i = 0; i < depth; ++i)
        deep += "<Foo>";
    deep += "<Image><Name>deep</Name></Image>";
    for (int i = 0; i < depth; ++i)
        deep += "</Foo>";
    deep += "</Camera>\n";
    // Either outcome is accepted, a full read with the innermost name or a clean refusal. What
    // fails is a crash, for instance when recursion runs out of stack.
    QTest::newRow("100000 nested elements") << QString() << deep
        << QStringLiteral("ok=1 images=1 chars=4 first=deep|") + refused;

    // The parser gives up at its expansion limit, so the file is not loaded.
    QTest::newRow("billion laughs") << QStringLiteral("billion-laughs.xml") << QByteArray() << refused;
    // Refused: read, the reference would silently leave text out of a value.
    QTest::newRow("external entity") << QStringLiteral("external-entity.xml") << QByteArray() << refused;
    // The external DTD is not fetched; the document itself loads.
    QTest::newRow("external dtd") << QStringLiteral("external-dtd.xml") << QByteArray()
        << QStringLiteral("ok=1 images=1 chars=1 first=x|") + refused;
}

void TestConfig::hostile()
{
    QFETCH(QString, fixture);
    QFETCH(QByteArray, generated);
    QFETCH(QString, pattern);

    QString path = DataDir + fixture;
    // A row has either a fixture or generated content; the generated text is written by the
    // parent, and the child gets a path in both cases.
    if (fixture.isEmpty()) {
        path = tempPath(QStringLiteral("hostile.xml"));
        QVERIFY(writeAll(path, generated));
    }

    QString failure;
    const QString report = loadInChild(path, &failure);
    // Set for a child that did not start, hung or crashed; the report is then empty and comparing
    // it would hide the reason.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The anchors go around the pattern as a group, so both sides of its | have to match the whole
    // report and not just one end of it.
    const QRegularExpression expected(QRegularExpression::anchoredPattern(pattern));
    QVERIFY2(expected.match(report).hasMatch(), qPrintable(QStringLiteral("child reported \"%1\"").arg(report)));
}

// An external entity naming a file of our own: its text must not reach a value.
void TestConfig::externalEntityMarker()
{
    // A marker that occurs nowhere else, so finding it in the lists or in the text proves that the
    // file was read.
    const QString secret = tempPath(QStringLiteral("secret.txt"));
    QVERIFY(writeAll(secret, "marker-7f3a"));
    const QString path = tempPath(QStringLiteral("camera.xml"));
    // Names the file in two ways, by an absolute file URL and by a path relative to the document,
    // and puts one reference alone in a value and the other between letters.
    QVERIFY(writeAll(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE Camera [\n <!ENTITY secret SYSTEM \"file://" + secret.toUtf8()
                               + "\">\n <!ENTITY rel SYSTEM \"secret.txt\">\n]>\n"
                                 "<Camera><Image><Name>&secret;</Name><Other>a&rel;b</Other></Image></Camera>\n"));

    Config config;
    // The file is refused as a whole. The two checks after it cover the lists and the document
    // apart, since a load fills both.
    QVERIFY(!config.processConfig(path));
    QVERIFY2(!dump(config).contains(QLatin1String("marker-7f3a")), qPrintable(dump(config)));
    QVERIFY(!config.toString().contains(QLatin1String("marker-7f3a")));
}

void TestConfig::manyObjects()
{
    const int count = 100000;
    QByteArray text("<Camera>\n");
    // One window takes at most 59 bytes, with five digits in its name and two in Top, so 60 each
    // is enough for the text to be built without growing.
    text.reserve(count * 60);
    for (int i = 0; i < count; ++i)
        text += " <Motion>\n  <Name>W" + QByteArray::number(i) + "</Name>\n  <Top>" + QByteArray::number(i % 100) + "</Top>\n </Motion>\n";
    text += "</Camera>\n";
    const QString path = tempPath(QStringLiteral("many.xml"));
    QVERIFY(writeAll(path, text));

    Config config;
    QVERIFY(config.processConfig(path));
    const QVector<strMap> &windows = config.getWindowList();
    // The size first, then both ends: number 99999 has Top 99999 % 100 = 99, so a lost or shifted
    // entry shows without comparing all of them.
    QCOMPARE(windows.size(), count);
    QCOMPARE(windows.first(), map({ { "Name", "W0" }, { "Top", "0" } }));
    QCOMPARE(windows.last(), map({ { "Name", "W99999" }, { "Top", "99" } }));
}

// A file that declares another encoding is saved as what the format says: UTF-8, no declaration.
void TestConfig::loadedDeclarationIsNotSaved()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("latin1.xml");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // E9 is é in ISO-8859-1 and not valid UTF-8 before a <, so the name can be read right only by
    // following the declaration.
    file.write("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Camera><Motion><Name>caf\xe9</Name></Motion></Camera>");
    file.close();

    Kestrune::Config config;
    QVERIFY(config.processConfig(source));
    // value() gives an empty map or string where nothing was loaded, so a failure shows as a
    // comparison and not as a crash.
    QCOMPARE(config.getWindowList().value(0).value("Name"), QString::fromUtf8("café"));
    const QString saved = dir.filePath("saved.xml");
    QVERIFY(config.saveConfig(saved));
    // The é is now C3 A9 and the declaration is gone, which is right for UTF-8, the encoding a
    // reader assumes when none is named. The layout is that of a capture too.
    QCOMPARE(readAll(saved), QByteArray("<Camera>\n <Motion>\n  <Name>caf\xc3\xa9</Name>\n </Motion>\n</Camera>\n"));
    Kestrune::Config again;
    QVERIFY(again.processConfig(saved));
    QCOMPARE(again.getWindowList(), config.getWindowList());
}

// A loaded file is saved without a document, in one streaming pass; its text must be
// what the document of the file writes, byte for byte.
void TestConfig::loadedSavedAsItsDocument_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArray>("content");

    // The files made not to load; each has a row that says so (load(), hostile() and the
    // hostile suite). Every other file must load here.
    const QStringList refused = {
        QStringLiteral("data/config/billion-laughs.xml"), QStringLiteral("data/config/external-entity.xml"),
        QStringLiteral("data/hostile/external-hostname.xml"), QStringLiteral("data/hostile/not-utf8.xml"),
        QStringLiteral("libfuzzer/corpus/config/mixed-content-truncated.xml"),
        QStringLiteral("libfuzzer/corpus/config/truncated.xml"), QStringLiteral("libfuzzer/corpus/config/wrong-root.xml"),
    };
    // Paths are compared relative to the tests directory, so the list above does not depend on
    // where the sources lie.
    const QDir tests(QStringLiteral(KESTRUNE_TEST_DATA "/.."));
    for (const char *folder : {KESTRUNE_TEST_DATA "/config", KESTRUNE_TEST_DATA "/hostile", KESTRUNE_TEST_DATA "/../libfuzzer/corpus/config",
                               KESTRUNE_TEST_DATA "/../libfuzzer/regressions/config"}) {
        const QDir dir(QString::fromUtf8(folder));
        // The folders are read at run time: a file added to one of them gets a row by itself and
        // has to load, unless it is named in the list above.
        for (const QString &name : dir.entryList({QStringLiteral("*.xml")}, QDir::Files)) {
            if (!refused.contains(tests.relativeFilePath(dir.filePath(name))))
                QTest::newRow(qPrintable(dir.dirName() + QLatin1Char('/') + name)) << dir.filePath(name) << QByteArray();
        }
    }
    // Text, elements and a comment side by side at one level, where indentation must not be added
    // in a way that differs between the two writers.
    QTest::newRow("mixed content") << QString() << QByteArray("<Camera>a<b/>c<d>e</d><!--x--><f><g/></f>h</Camera>");
    QTest::newRow("comments") << QString()
        << QByteArray("<!--top--><Camera><!--in-dash-->\n <A><!----></A><B>t<!--after text--></B>\n</Camera><!--end-->");
    QTest::newRow("instructions") << QString() << QByteArray("<?a b?><Camera><?c?><A>x<?d e f?>y</A><B><?g h?></B></Camera><?z?>");
    // Spacing in CDATA, markup in CDATA and CDATA next to plain text: the two writers must agree
    // on which of them stay CDATA.
    QTest::newRow("cdata") << QString()
        << QByteArray("<Camera><A><![CDATA[  ]]></A><B><![CDATA[<x>&]]></B><C>a<![CDATA[ ]]>b</C><D> <![CDATA[ ]]> </D></Camera>");
    // The same characters once as text and once in an attribute, since the two places need
    // different ones escaped, such as the quote and the line end.
    QTest::newRow("escapes") << QString()
        << QByteArray("<Camera><A>&lt;&amp;&gt;]]&gt;&quot;'&#xd;&#xa;&#9;</A><B q=\"&lt;&amp;&gt;]]&gt;&quot;'&#xd;&#xa;&#9;\"/></Camera>");
    QTest::newRow("carriage returns") << QString() << QByteArray("<Camera><A>&#xd;</A><B> &#xd; </B><C>a\r\nb</C></Camera>");
    QTest::newRow("attributes") << QString() << QByteArray("<Camera v=\"1\"><A x=\"\"/><B y=\"a b\">t</B></Camera>");
    QTest::newRow("empty and nested") << QString()
        << QByteArray("<Camera><A/><B></B><C><D><E/></D></C><F> </F></Camera>");
    QTest::newRow("spacing between") << QString()
        << QByteArray("\n\n<Camera>\n\t<Image>\n\t\t<Name>x</Name>\n\t</Image>\n</Camera>\n\n");
    QTest::newRow("root only") << QString() << QByteArray("<Camera/>");
    QTest::newRow("non-ASCII") << QString() << QByteArray("<Camera><Caf\xc3\xa9>\xe6\x97\xa5\xf0\x9f\x98\x80</Caf\xc3\xa9></Camera>");
}

void TestConfig::loadedSavedAsItsDocument()
{
    QFETCH(QString, fixture);
    QFETCH(QByteArray, content);
    QString path = fixture;
    if (path.isEmpty()) {
        path = tempPath(QStringLiteral("camera.xml"));
        QVERIFY(writeAll(path, content));
    }
    Config config;
    QVERIFY2(config.processConfig(path), qPrintable(path + QLatin1String(" does not load")));
    // Taken before buildDocument(), while the text still comes from the streaming pass; afterwards
    // toString() writes from the document, and the comparison would be of one writer with itself.
    const QString streamed = config.toString();
    Kestrune::ConfigPrivate::get(&config)->buildDocument();
    QCOMPARE(streamed, config.toString());
}

void TestConfig::copiesAreIndependent_data()
{
    // Two choices, where the content comes from and how the copy is made, give the four rows.
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("assigned");
    QTest::newRow("captured, copy-constructed") << false << false;
    QTest::newRow("captured, assigned") << false << true;
    QTest::newRow("loaded, copy-constructed") << true << false;
    QTest::newRow("loaded, assigned") << true << true;
}

// A change to a copy, or to the original after copying, shows only in the one changed.
void TestConfig::copiesAreIndependent()
{
    QFETCH(bool, loaded);
    QFETCH(bool, assigned);
    Config original;
    if (loaded) {
        QVERIFY(original.processConfig(DataDir + QLatin1String("all-groups.xml")));
    } else {
        original.init();
        original.addElementToXml({{QStringLiteral("Name"), QStringLiteral("Gate")}}, QStringLiteral("Motion"));
    }
    // The document as it stands now, built whole before the copy.
    Kestrune::ConfigPrivate::get(&original)->buildDocument();
    const QString before = original.toString();

    Config copy;
    // The second branch copy-constructs a temporary and assigns that to copy; the first assigns
    // from the original directly.
    if (assigned)
        copy = original;
    else
        copy = Config(original);
    QCOMPARE(copy.toString(), before);

    // Changes the copy first. If the two shared one document, Door would show in the original's
    // text, which must still equal the text taken before the copy.
    copy.addElementToXml({{QStringLiteral("Name"), QStringLiteral("Door")}}, QStringLiteral("Motion"));
    QVERIFY(copy.toString().contains(QLatin1String("Door")));
    QCOMPARE(original.toString(), before);

    // Then the other direction: a change to the original after the copy must not reach the copy,
    // and the original still must not show the copy's Door.
    original.addElementToXml({{QStringLiteral("Name"), QStringLiteral("Yard")}}, QStringLiteral("Motion"));
    QVERIFY(!copy.toString().contains(QLatin1String("Yard")));
    QVERIFY(!original.toString().contains(QLatin1String("Door")));
}

// Written by hand and not by a QtTest macro, because the choice between test run and child has to
// be made before the arguments reach QtTest, which would reject the flag.
int main(int argc, char **argv)
{
    // Goes first, so the child sets its memory limit and makes its own application object; a
    // process may have just one.
    if (argc == 3 && ChildFlag == argv[1])
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestConfig test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config.moc"
