// The pictures of motion windows (show --svg) and the report site, read back as a
// browser and an SVG reader see them.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QImage>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

#include "camerasim.h"
#include "testutil.h"

namespace {

using Run = ProgramRun;

// Where the tool keeps its backups and git its settings: the test's own folder.
QString &testHome()
{
    // The home is created empty on first use and handed out by reference, so initTestCase() can
    // assign it in place. The helpers read it at every call, so it must be set before the first
    // program runs; with an empty home the backup folder would become /backups at the root.
    static QString home;
    return home;
}

// The tool, git or the browser with stdin closed, in the test's own home.
Run runIn(const QString &program, const QStringList &arguments, const QString &workingDirectory = QString())
{
    // The environment is built anew for each run, so nothing one run sets leaks into the next one
    // and a home assigned later still takes effect.
    QProcessEnvironment env = toolEnvironment();
    setTestHome(env, testHome());
    // This replaces a value inherited from the shell, so a backup folder set on the developer's
    // machine is not used by the tests.
    env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), testHome() + QLatin1String("/backups"));
    return runProgram(program, arguments, env, workingDirectory);
}

// No working directory is passed, so the tests hand over absolute paths below m_dir wherever the
// tool reads or writes a file.
Run runCli(const QStringList &arguments)
{
    return runIn(QStringLiteral(KESTRUNE_CLI_BIN), arguments);
}

// The directory is the repository to work on: git finds it from its working directory, not from an
// argument.
Run runGit(const QString &directory, const QStringList &arguments)
{
    return runIn(QStringLiteral("git"), arguments, directory);
}

// Headless Chromium, as the test may run it: from KESTRUNE_CHROMIUM or the PATH, with a
// profile of its own, nothing fetched or synchronised; without the sandbox only as root,
// where it cannot start with it.
struct Browser {
    // Empty when no browser was found; reportInBrowser() then skips instead of failing.
    QString program;
    // The folder is passed on in each run, so it has to be set and created before arguments() is
    // used.
    QString profile;

    // The common switches come first and the caller's own last, so a call ends with its mode and
    // the page to open.
    QStringList arguments(const QStringList &own) const
    {
        QStringList list = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                            QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                            QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                            QStringLiteral("--hide-scrollbars"), QStringLiteral("--user-data-dir=") + profile};
        // The effective user is what counts here, so a test started through a root wrapper, as in
        // many containers, also gets the switch.
        if (geteuid() == 0)
            list.append(QStringLiteral("--no-sandbox"));
        return list + own;
    }
};

// Returns the program to run or an empty string. A browser named in the environment wins without
// being looked up, so a wrong path there is not replaced by one from the PATH; the --version run
// in reportInBrowser() shows that it does not start.
QString findBrowser()
{
    const QString own = qEnvironmentVariable("KESTRUNE_CHROMIUM");
    if (!own.isEmpty())
        return own;
    // The order is the preference: the first name found on the PATH is taken.
    for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

// Whether the screenshot shows something: many colours, and not one filling it all.
bool showsSomething(const QImage &image, QString *why)
{
    // A file that is absent or cannot be decoded gives a null image, which has no pixels to count.
    if (image.isNull()) {
        *why = QStringLiteral("no image");
        return false;
    }
    // Every second pixel of every second row is counted. That is about a quarter of the image,
    // enough to tell a drawn page from a blank one at a fraction of the work.
    QHash<QRgb, int> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            ++colours[image.pixel(x, y)];
    }
    int most = 0;
    for (int count : std::as_const(colours))
        most = qMax(most, count);
    // The halves are rounded up because both loops start at 0: a height of 5 visits rows 0, 2 and
    // 4, and (5 + 1) / 2 is 3. A screenshot of 1000 by 1400 gives 500 * 700 = 350000 samples.
    const int samples = ((image.height() + 1) / 2) * ((image.width() + 1) / 2);
    *why = QStringLiteral("%1 colours, the commonest on %2 of %3 samples").arg(colours.size()).arg(most).arg(samples);
    // Both conditions are needed. A blank page with a few stray dots has a colour on nearly all
    // samples, while a flat error page may have few colours spread evenly. With 350000 samples the
    // commonest colour must stay below 339500.
    return colours.size() >= 16 && most < samples * 0.97;
}

// What an SVG reader finds in a picture: its frames and, per frame, the windows drawn
// (token -> the look's class), with the text of each window's title and label.
struct Picture {
    // False until the reader has reached the end without an error, so a picture that was never
    // read does not pass for a good one.
    bool wellFormed = false;
    QString error;
    // Sizes in the order of the document. The tests expect as many entries here as in windows,
    // with the same index for the same image source.
    QList<QSizeF> frames;
    // One map per source group, in the order of the document; a source without windows still has
    // its empty map.
    QList<QHash<QString, QString>> windows; // per frame
    // Kept for the whole picture, not per frame: when a token is drawn in several frames, the
    // title read last stays.
    QHash<QString, QString> titles;         // token -> tooltip
    QStringList texts;                      // every text element
    bool background = false;
};

// Walks the document once and keeps what it recognises by element name and first class. On
// malformed input the loop ends at the error and the picture holds what came before it, so callers
// check wellFormed before they trust the rest.
Picture readPicture(const QByteArray &svg)
{
    Picture picture;
    QXmlStreamReader reader(svg);
    QString window; // the token of the window being read
    // The number of elements open at the moment, the current one included. Each start adds one and
    // each end takes one away, so a branch that swallows an end tag has to take it away itself.
    int depth = 0;
    // The depth at which the open window element started, or -1 outside a window. An element's own
    // depth is at least 1, so -1 matches none.
    int windowDepth = -1;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QXmlStreamAttributes attributes = reader.attributes();
            // The first class is the kind of element and the second its look: "window moved" gives
            // window and moved. An element without a class gives a list of one empty string, so
            // first() has something to return.
            const QStringList classes = attributes.value(QLatin1String("class")).toString().split(QLatin1Char(' '));
            // A source group opens a new map, and the windows that follow go into the last one.
            // The group must therefore come before its windows in the document.
            if (reader.name() == QLatin1String("g") && classes.first() == QLatin1String("source")) {
                picture.windows.append(QHash<QString, QString>());
            } else if (reader.name() == QLatin1String("rect") && classes.first() == QLatin1String("frame")) {
                picture.frames.append(QSizeF(attributes.value(QLatin1String("width")).toDouble(),
                                             attributes.value(QLatin1String("height")).toDouble()));
            } else if (reader.name() == QLatin1String("g") && classes.first() == QLatin1String("window")) {
                // The token is remembered until the element closes, because the title comes as a
                // later child and does not carry the token itself.
                window = attributes.value(QLatin1String("data-token")).toString();
                windowDepth = depth;
                // A window outside a source group has no frame to belong to and is not recorded
                // here, though its title still is. A window without a second class gets an empty
                // look, which fails the comparison with any expected one.
                if (!picture.windows.isEmpty())
                    picture.windows.last().insert(window, classes.value(1));
            } else if (reader.name() == QLatin1String("title") && !window.isEmpty() && depth == windowDepth + 1) {
                // Only a direct child counts as the window's title: for a window at depth 3 that
                // is a title at depth 4. A title nested deeper, or one of the whole picture, is
                // passed over.
                picture.titles.insert(window, reader.readElementText());
                // readElementText() has already consumed the end tag, so the loop will not see it.
                // Without this step the depth would stay one too high and the end of the window
                // would no longer be recognised.
                --depth;
            } else if (reader.name() == QLatin1String("text")) {
                // The text arrives with its entities decoded, so &lt;b&gt; in the file is compared
                // as <b>. A child element inside the text makes the reader raise an error, and the
                // picture then counts as not well formed.
                picture.texts.append(reader.readElementText());
                --depth;
            } else if (reader.name() == QLatin1String("image")) {
                // True only for a PNG embedded as base64 data; a link to a file leaves it false.
                // With several images the last one decides.
                picture.background = attributes.value(QLatin1String("href")).startsWith(QLatin1String("data:image/png;base64,"));
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // The depth still counts the element that is closing, so it equals windowDepth exactly
            // at the window's own end tag. Groups nested inside the window close at a greater
            // depth and leave the token in place.
            if (depth == windowDepth) {
                window.clear();
                windowDepth = -1;
            }
            --depth;
        }
    }
    // A document that breaks off early is an error to the reader too, so a truncated picture is
    // caught here.
    picture.wellFormed = !reader.hasError();
    picture.error = reader.errorString();
    return picture;
}

// A file of format 2 with windows whose names hold markup, and no image source.
QByteArray markupFile()
{
    // M1 holds characters that break naive output: angle brackets, an ampersand, the end of a
    // CDATA section and both kinds of quote. M4 has neither a name nor a type, so the picture has
    // to fall back on its token and on include, as windowsOfFile_data() expects.
    return "<CameraConfiguration version=\"2\">\n"
           " <Motion token=\"M1\">\n"
           "  <Parameter name=\"Bottom\">4000</Parameter>\n"
           "  <Parameter name=\"Left\">100</Parameter>\n"
           "  <Parameter name=\"Name\">a &lt;b&gt; &amp; ]]&gt; \"c\" 'd'</Parameter>\n"
           "  <Parameter name=\"Right\">3000</Parameter>\n"
           "  <Parameter name=\"Top\">200</Parameter>\n"
           "  <Parameter name=\"WindowType\">exclude</Parameter>\n"
           " </Motion>\n"
           " <Motion token=\"M4\">\n"
           "  <Parameter name=\"Bottom\">9999</Parameter>\n"
           "  <Parameter name=\"Left\">5000</Parameter>\n"
           "  <Parameter name=\"Right\">9999</Parameter>\n"
           "  <Parameter name=\"Top\">5000</Parameter>\n"
           " </Motion>\n"
           "</CameraConfiguration>\n";
}

// The realistic capture with every kind of change to its windows: M0 moved, M10
// resized, M2 only in the old file, M11 only in the new one, and M2's sensitivity.
QByteArray changedWindows(QByteArray text, bool *ok)
{
    *ok = true;
    // Replaces every occurrence and remembers whether there was one. A single text that is not
    // found leaves ok false for good, so a sample that has changed is noticed instead of yielding
    // a file without the intended change.
    const auto replace = [&](const QByteArray &from, const QByteArray &to) {
        *ok = *ok && text.contains(from);
        text.replace(from, to);
    };
    // The pattern starts at the token so that only M0's lower edge changes, from 5000 to 6000, and
    // not that of another window with the same value.
    replace(" <Motion token=\"M0\">\n  <Parameter name=\"Bottom\">5000</Parameter>\n  <Parameter name=\"History\">90</Parameter>\n"
            "  <Parameter name=\"Left\">0</Parameter>",
            " <Motion token=\"M0\">\n  <Parameter name=\"Bottom\">6000</Parameter>\n  <Parameter name=\"History\">90</Parameter>\n"
            "  <Parameter name=\"Left\">0</Parameter>");
    // Together with the lower edge this shifts M0 as a whole: 0 to 5000 becomes 1000 to 6000, a
    // height of 5000 both times. Changing only one of the two would make it resized instead of
    // moved.
    replace("<Parameter name=\"Top\">0</Parameter>", "<Parameter name=\"Top\">1000</Parameter>");
    // M10 runs from 0 to 3000 across and now reaches 4500, while its left edge stays, so its width
    // grows and it counts as resized.
    replace("<Parameter name=\"Right\">3000</Parameter>", "<Parameter name=\"Right\">4500</Parameter>");
    const qsizetype start = text.indexOf(" <Motion token=\"M2\">");
    // The search begins at M2's start, so it finds the end of that window and not of one before
    // it.
    const qsizetype end = text.indexOf(" </Motion>\n", start);
    *ok = *ok && start >= 0 && end > start;
    // The 11 is the length of the closing line, one space, nine characters of tag and the line
    // break, so the whole element goes and no empty line is left behind.
    text.remove(start, end + 11 - start);
    // The event that the removed window triggered goes too: a reference must name something.
    replace("  <Parameter name=\"Window\" refers=\"Motion\">M2</Parameter>\n", "");
    // A new window as the camera holds it once added, with what every new window gets.
    replace(" <EventServer token=\"T1\">",
            " <Motion token=\"M11\">\n  <Parameter name=\"Bottom\">3000</Parameter>\n  <Parameter name=\"History\">90</Parameter>\n"
            "  <Parameter name=\"Left\">7000</Parameter>\n"
            "  <Parameter name=\"Name\">Roof</Parameter>\n  <Parameter name=\"ObjectSize\">15</Parameter>\n"
            "  <Parameter name=\"Right\">9000</Parameter>\n  <Parameter name=\"Sensitivity\">90</Parameter>\n"
            "  <Parameter name=\"Top\">500</Parameter>\n  <Parameter name=\"WindowType\">include</Parameter>\n </Motion>\n"
            " <EventServer token=\"T1\">");
    // The text is returned even when a replacement failed; callers have to check ok before they
    // rely on the result.
    return text;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and that order matters: initTestCase()
// makes the files the others read, and reportInBrowser() renders the site that reportSite() has
// written. A slot ending in _data supplies the rows for the slot of the same name without it.
class TestPictures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void windowsOfFile_data();
    void windowsOfFile();
    void difference_data();
    void difference();
    void background();
    void refusals_data();
    void refusals();
    void reportSite();
    void reportInBrowser();
    void reportOfAFleet();
    void reportOfDifferingCameras();

private:
    // Holds every file of the run and is removed with the test object. It is declared before the
    // camera, so it is destroyed after it.
    QTemporaryDir m_dir;
    // Shared by the tests that only read. It must keep its first state, because m_capture is
    // compared with it; tests that apply changes start a camera of their own.
    CameraSim m_camera;
    QString m_capture; // the realistic sample, format 2
    QString m_captureV1;
    // Set before the first backup runs, so a path here does not prove that the site was finished.
    QString m_site;             // the report of reportSite()
    // Filled only after both backup runs have passed, which is why reportInBrowser() looks at it
    // as well as at the path.
    QStringList m_commits;      // lobby's commits, newest first
};

// Runs once before all other slots, and a failure here keeps them from running. The home has to be
// set and created before the first capture, since each program started gets it in its environment.
void TestPictures::initTestCase()
{
    QVERIFY(m_dir.isValid());
    testHome() = m_dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(testHome()));
    // git refuses to commit without a name and an address, and the real settings of the user must
    // not decide the outcome.
    QVERIFY(writeFile(testHome() + QLatin1String("/gitconfig"),
                      "[user]\n\tname = Backup Test\n\temail = backup@example.invalid\n[init]\n\tdefaultBranch = main\n"));
    QVERIFY2(m_camera.start({QStringLiteral("--state"), realisticSamplePath()}), qPrintable(m_camera.standardError()));
    m_capture = m_dir.filePath(QStringLiteral("lobby.xml"));
    m_captureV1 = m_dir.filePath(QStringLiteral("lobby-v1.xml"));
    Run run = runCli({QStringLiteral("capture"), QStringLiteral("--camera"), m_camera.address(), QStringLiteral("-o"), m_capture});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The same camera again in the older format, so both files describe the same windows and the
    // rows of windowsOfFile() can expect the same names from them.
    run = runCli({QStringLiteral("capture"), QStringLiteral("--camera"), m_camera.address(), QStringLiteral("--format"),
                  QStringLiteral("1"), QStringLiteral("-o"), m_captureV1});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("markup.xml")), markupFile()));
}

// In each row the tokens, looks and names belong together by index. The frames say how many times
// the set of windows must be drawn, once for each image source.
void TestPictures::windowsOfFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<QSizeF>>("frames");
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<QStringList>("looks");
    QTest::addColumn<QStringList>("names");

    // Two frames because this capture has two image sources; each is 640 by 360, which is 16:9.
    const QList<QSizeF> lobby = {QSizeF(640, 360), QSizeF(640, 360)};
    QTest::newRow("format 2") << QStringLiteral("lobby.xml") << lobby
                              << QStringList {QStringLiteral("M0"), QStringLiteral("M2"), QStringLiteral("M10")}
                              << QStringList {QStringLiteral("include"), QStringLiteral("include"), QStringLiteral("exclude")}
                              << QStringList {QStringLiteral("Front door"), QStringLiteral("Parking lot"), QStringLiteral("Gate")};
    // Format 1 gives one frame, so only the first of the two is kept, and its windows are known by
    // number, #1 to #3, in place of the camera's tokens.
    QTest::newRow("format 1") << QStringLiteral("lobby-v1.xml") << lobby.mid(0, 1)
                              << QStringList {QStringLiteral("#1"), QStringLiteral("#2"), QStringLiteral("#3")}
                              << QStringList {QStringLiteral("include"), QStringLiteral("include"), QStringLiteral("exclude")}
                              << QStringList {QStringLiteral("Front door"), QStringLiteral("Parking lot"), QStringLiteral("Gate")};
    // No image source: one frame of 16:9; a name with markup is drawn as written.
    QTest::newRow("markup, no image source")
        << QStringLiteral("markup.xml") << QList<QSizeF> {QSizeF(640, 360)}
        << QStringList {QStringLiteral("M1"), QStringLiteral("M4")}
        << QStringList {QStringLiteral("exclude"), QStringLiteral("include")}
        << QStringList {QStringLiteral("a <b> & ]]> \"c\" 'd'"), QStringLiteral("M4")};
}

// Draws one file twice, to a file and to standard output, then reads the picture back and checks
// the windows of every frame against the row.
void TestPictures::windowsOfFile()
{
    QFETCH(QString, file);
    QFETCH(QList<QSizeF>, frames);
    QFETCH(QStringList, tokens);
    QFETCH(QStringList, looks);
    QFETCH(QStringList, names);

    // The suffix is added to the full name, lobby.xml.svg, so the rows do not overwrite each
    // other's pictures.
    const QString svg = m_dir.filePath(file + QLatin1String(".svg"));
    const Run run = runCli({QStringLiteral("show"), m_dir.filePath(file), QStringLiteral("--svg"), QStringLiteral("-o"), svg});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // The same picture on standard output.
    const Run piped = runCli({QStringLiteral("show"), m_dir.filePath(file), QStringLiteral("--svg")});
    QCOMPARE(piped.out.toUtf8(), readFile(svg));

    const Picture picture = readPicture(readFile(svg));
    QVERIFY2(picture.wellFormed, qPrintable(picture.error));
    QCOMPARE(picture.frames, frames);
    QCOMPARE(picture.windows.size(), frames.size());
    for (const QHash<QString, QString> &windows : picture.windows) {
        // The equal count rules out extra windows; the loop then proves that each expected one is
        // there with its look. Neither check would do alone.
        QCOMPARE(windows.size(), tokens.size());
        for (int i = 0; i < tokens.size(); ++i)
            QCOMPARE(windows.value(tokens.at(i)), looks.at(i));
    }
    for (int i = 0; i < tokens.size(); ++i) {
        // The tooltip may say more than the name, so a part of it is enough here.
        QVERIFY2(picture.titles.value(tokens.at(i)).contains(names.at(i)), qPrintable(picture.titles.value(tokens.at(i))));
        // The list is searched for a whole text element, so a label such as "Front door 2" would
        // not pass for "Front door".
        QVERIFY2(picture.texts.contains(names.at(i)), qPrintable(picture.texts.join(QLatin1Char('|'))));
    }
    // The legend tells the looks apart in words, not by colour alone.
    QVERIFY(picture.texts.contains(QStringLiteral("include: motion here is detected")));
    QVERIFY(picture.texts.contains(QStringLiteral("exclude: motion here is ignored")));
}

void TestPictures::difference_data()
{
    QTest::addColumn<bool>("fromCamera");
    QTest::newRow("against a file") << false;
    QTest::newRow("against the camera") << true;
}

// The changed file is the new side, and the capture or the camera is the old one. A window only in
// the changed file is therefore added, and one only on the other side removed. Both rows expect
// the same picture, as the capture was taken from this camera.
void TestPictures::difference()
{
    QFETCH(bool, fromCamera);
    bool ok = false;
    const QString changed = m_dir.filePath(QStringLiteral("changed.xml"));
    QVERIFY(writeFile(changed, changedWindows(readFile(m_capture), &ok)));
    QVERIFY(ok);
    QStringList arguments = {QStringLiteral("show"), changed, QStringLiteral("--svg")};
    arguments += fromCamera ? QStringList {QStringLiteral("--camera"), m_camera.address()}
                            : QStringList {QStringLiteral("--against"), m_capture};
    // Drops the requests made by the captures and by earlier rows, so the loop below judges only
    // those of this run.
    m_camera.clearLog();
    const Run run = runCli(arguments);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // Drawing the change from the camera only reads it.
    for (const QString &request : m_camera.requests())
        QVERIFY2(request.contains(QLatin1String("action=list")), qPrintable(request));

    const Picture picture = readPicture(run.out.toUtf8());
    QVERIFY2(picture.wellFormed, qPrintable(picture.error));
    // One group for each of the two image sources.
    QCOMPARE(picture.windows.size(), 2);
    const QHash<QString, QString> expected = {{QStringLiteral("M0"), QStringLiteral("moved")},
                                              {QStringLiteral("M10"), QStringLiteral("resized")},
                                              {QStringLiteral("M11"), QStringLiteral("added")},
                                              {QStringLiteral("M2"), QStringLiteral("removed")}};
    // The maps are compared whole, so a missing window, an extra one or a wrong look all fail.
    QCOMPARE(picture.windows.first(), expected);
    // The old place reads left,top to right,bottom: M10 was 0 to 3000 across and 6000 to 9999
    // down, before its right edge went to 4500.
    QVERIFY2(picture.titles.value(QStringLiteral("M10")).contains(QLatin1String("was 0,6000 to 3000,9999")),
             qPrintable(picture.titles.value(QStringLiteral("M10"))));
    for (const char *legend : {"unchanged", "added", "removed", "moved (dotted: where it was)", "resized (dotted: as it was)"})
        QVERIFY2(picture.texts.contains(QLatin1String(legend)), legend);

    // A window that only moves is told from one that changes its size.
    QByteArray text = readFile(m_capture);
    // M10 now goes from 1000 to 4000 instead of 0 to 3000, a width of 3000 both times, so it has
    // moved and not been resized.
    text.replace("<Parameter name=\"Right\">3000</Parameter>", "<Parameter name=\"Right\">4000</Parameter>");
    // The name on the next line ties the replacement to the window called Gate; M0 also has a left
    // edge of 0 and has to stay as it is.
    text.replace("<Parameter name=\"Left\">0</Parameter>\n  <Parameter name=\"Name\">Gate</Parameter>",
                 "<Parameter name=\"Left\">1000</Parameter>\n  <Parameter name=\"Name\">Gate</Parameter>");
    // A sensitivity going from 70 to 20 leaves the rectangle alone, so M2 must appear as changed
    // and neither moved nor resized.
    text.replace("<Parameter name=\"Sensitivity\">70</Parameter>", "<Parameter name=\"Sensitivity\">20</Parameter>");
    const QString moved = m_dir.filePath(QStringLiteral("moved.xml"));
    QVERIFY(writeFile(moved, text));
    const Run movedRun = runCli({QStringLiteral("show"), moved, QStringLiteral("--svg"), QStringLiteral("--against"), m_capture});
    QVERIFY2(movedRun.status == 0, qPrintable(describe(movedRun)));
    const Picture movedPicture = readPicture(movedRun.out.toUtf8());
    const QHash<QString, QString> movedLooks = {{QStringLiteral("M0"), QStringLiteral("unchanged")},
                                                {QStringLiteral("M2"), QStringLiteral("changed")},
                                                {QStringLiteral("M10"), QStringLiteral("moved")}};
    QCOMPARE(movedPicture.windows.first(), movedLooks);
}

void TestPictures::background()
{
    // The smallest PNG: one pixel.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    // The name says nothing about the type, so the tool has to recognise the PNG by its content
    // for the picture to carry the right media type.
    const QString snapshot = m_dir.filePath(QStringLiteral("scene.dat"));
    QVERIFY(writeFile(snapshot, png));
    Run run = runCli({QStringLiteral("show"), m_capture, QStringLiteral("--svg"), QStringLiteral("--background"), snapshot});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    const Picture picture = readPicture(run.out.toUtf8());
    QVERIFY(picture.wellFormed);
    QVERIFY(picture.background);
    // Embedded, never linked: the picture stands alone.
    QVERIFY(run.out.contains(QString::fromLatin1(png.toBase64())));
    // Even the path must not appear, since a picture passed on to someone else would then point
    // into this machine's folders.
    QVERIFY(!run.out.contains(snapshot));
}

// The files named in the rows exist and can be read, so a refusal comes from the options or the
// kind of content and not from a missing file.
void TestPictures::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString dir = m_dir.path();
    QTest::newRow("--against without --svg") << QStringList {QStringLiteral("show"), dir + QLatin1String("/lobby.xml"),
                                                             QStringLiteral("--against"), dir + QLatin1String("/lobby.xml")}
                                             << QStringLiteral("--against goes with --svg");
    // The capture itself serves as the background: it is there but is no image, so the content has
    // to be looked at.
    QTest::newRow("a background that is no image")
        << QStringList {QStringLiteral("show"), dir + QLatin1String("/lobby.xml"), QStringLiteral("--svg"),
                        QStringLiteral("--background"), dir + QLatin1String("/lobby.xml")}
        << QStringLiteral("not a PNG, JPEG, GIF or WebP image");
    QTest::newRow("a difference of format 1")
        << QStringList {QStringLiteral("show"), dir + QLatin1String("/lobby-v1.xml"), QStringLiteral("--svg"),
                        QStringLiteral("--against"), dir + QLatin1String("/lobby.xml")}
        << QStringLiteral("a difference needs files of format 2");
    // The address need not answer, because the complaint expected is about the two options and not
    // about the connection.
    QTest::newRow("both --against and --camera")
        << QStringList {QStringLiteral("show"), dir + QLatin1String("/lobby.xml"), QStringLiteral("--svg"),
                        QStringLiteral("--against"), dir + QLatin1String("/lobby.xml"), QStringLiteral("--camera"),
                        closedAddress()}
        << QStringLiteral("not both");
}

void TestPictures::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = runCli(arguments);
    // Status 2 stands for a refused call here, apart from the 4 that reportSite() expects when a
    // camera cannot be reached.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(message), qPrintable(describe(run)));
    // Nothing may reach standard output, or a redirect would leave a broken picture behind.
    QVERIFY(run.out.isEmpty());
}

// Runs the whole path twice: backup, change the camera, backup again. It then compares the report
// with what git and the tool say about the same commits, and leaves its site and commits for
// reportInBrowser().
void TestPictures::reportSite()
{
    // A camera that changes between two backup runs, with a window whose name is markup,
    // and one that cannot be reached.
    CameraSim lobby;
    // A camera of its own, because the test changes it; the shared one must stay as it was
    // captured.
    QVERIFY2(lobby.start({QStringLiteral("--state"), realisticSamplePath()}), qPrintable(lobby.standardError()));
    const QString backups = m_dir.filePath(QStringLiteral("backups"));
    QVERIFY(QDir().mkpath(backups));
    QCOMPARE(runGit(backups, {QStringLiteral("init"), QStringLiteral("--quiet")}).status, 0);
    const QString inventory = m_dir.filePath(QStringLiteral("site.ini"));
    // One camera to a line, its name and its address. The second address has nothing listening, so
    // the report always has a failure to show.
    QVERIFY(writeFile(inventory, QStringLiteral("lobby %1\ngate %2\n").arg(lobby.address(), closedAddress()).toUtf8()));
    m_site = m_dir.filePath(QStringLiteral("site"));
    const QStringList backup = {QStringLiteral("backup"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                                backups, QStringLiteral("--report"), m_site};
    Run run = runCli(backup);
    // Status 4 is the expected one: gate fails in every run, and the lobby is backed up all the
    // same.
    QVERIFY2(run.status == 4, qPrintable(describe(run)));

    bool ok = false;
    QByteArray changed = changedWindows(readFile(m_capture), &ok);
    QVERIFY(ok);
    // The new window M11 gets a name that would run as a script if the site ever wrote it
    // unescaped.
    changed.replace("<Parameter name=\"Name\">Roof</Parameter>",
                    "<Parameter name=\"Name\">&lt;script&gt;alert(1)&lt;/script&gt; &amp; ]]&gt;</Parameter>");
    const QString changedFile = m_dir.filePath(QStringLiteral("report-changed.xml"));
    QVERIFY(writeFile(changedFile, changed));
    // With --prune the window absent from the file, M2, is removed from the camera instead of
    // being left there. Standard input is closed, so --yes has to give the consent.
    run = runCli({QStringLiteral("apply"), changedFile, QStringLiteral("--camera"), lobby.address(), QStringLiteral("--prune"),
                  QStringLiteral("--yes")});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    run = runCli(backup);
    QVERIFY2(run.status == 4, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(QLatin1String("report: ")), qPrintable(describe(run)));

    // Limited to lobby.xml, the log lists only commits that touch this camera. The full hashes are
    // needed because the page carries them in data-commit.
    const Run log = runGit(backups, {QStringLiteral("log"), QStringLiteral("--format=%H"), QStringLiteral("--"), QStringLiteral("lobby.xml")});
    m_commits = log.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One commit from each backup run: the first state and the change.
    QCOMPARE(m_commits.size(), 2);

    const QString index = QString::fromUtf8(readFile(m_site + QLatin1String("/index.html")));
    const QString page = QString::fromUtf8(readFile(m_site + QLatin1String("/camera-lobby.html")));
    const QString gatePage = QString::fromUtf8(readFile(m_site + QLatin1String("/camera-gate.html")));
    QVERIFY(index.contains(QLatin1String("<tr class=\"camera ok\" data-camera=\"lobby\">")));
    // The failed camera stands out, in words as well as in colour.
    QVERIFY(index.contains(QLatin1String("<tr class=\"camera failed\" data-camera=\"gate\">")));
    QVERIFY2(index.contains(QLatin1String("camera unreachable")), qPrintable(index));
    QVERIFY(index.contains(QLatin1String("1 of 2 cameras failed in the last run")));
    QVERIFY(index.contains(lobby.address()));
    QVERIFY(!gatePage.isEmpty());
    for (const QString &commit : std::as_const(m_commits))
        QVERIFY2(page.contains(QStringLiteral("data-commit=\"%1\"").arg(commit)), qPrintable(commit));

    // The newest commit's change reads as kestrune diff prints it, with its picture.
    const QString older = m_dir.filePath(QStringLiteral("older.xml"));
    const QString newer = m_dir.filePath(QStringLiteral("newer.xml"));
    // git prints the file as it was in a commit when asked for commit:path. The list runs newest
    // first, so index 1 is the older state.
    QVERIFY(writeFile(older, runGit(backups, {QStringLiteral("show"), m_commits.at(1) + QLatin1String(":lobby.xml")}).out.toUtf8()));
    QVERIFY(writeFile(newer, runGit(backups, {QStringLiteral("show"), m_commits.at(0) + QLatin1String(":lobby.xml")}).out.toUtf8()));
    const Run diff = runCli({QStringLiteral("diff"), older, newer});
    // Status 1 means that the diff found differences; 0 would mean the two files are alike.
    QCOMPARE(diff.status, 1);
    // The first two lines of the diff are left out of the comparison with the page.
    const QStringList lines = diff.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    // Keeps the loop below from passing on an output with next to nothing in it.
    QVERIFY(lines.size() > 10);
    const qsizetype newest = page.indexOf(QStringLiteral("data-commit=\"%1\"").arg(m_commits.at(0)));
    const qsizetype oldest = page.indexOf(QStringLiteral("data-commit=\"%1\"").arg(m_commits.at(1)));
    QVERIFY(newest >= 0 && oldest > newest);
    // The page lists the newest commit first, so the text between the two markers is the newest
    // commit alone. A line of the diff found elsewhere on the page would prove nothing.
    const QString newestArticle = page.mid(newest, oldest - newest);
    for (const QString &line : lines) {
        // Only the files' names differ: "only in FILE" names them.
        const qsizetype only = line.indexOf(QLatin1String(": only in "));
        // The leading bracket ties the text to the end of a tag, so a line must begin where its
        // element begins. For "x: only in older.xml" the part before the colon, x, is searched
        // for; for any other line left(-1) gives the whole line, and the closing tag after it
        // proves that nothing was added.
        const QString shown = QLatin1Char('>') + line.left(only).toHtmlEscaped() + (only < 0 ? QStringLiteral("</span>") : QString());
        QVERIFY2(newestArticle.contains(shown), qPrintable(line));
    }
    QVERIFY(newestArticle.contains(QLatin1String("What the commit changes in the motion windows")));
    // Captures the path relative to the site, so it can be appended to m_site to read the file.
    static const QRegularExpression pictureLink(QStringLiteral("<img class=\"windows\" src=\"(pictures/[0-9a-f]+\\.svg)\""));
    const QRegularExpressionMatch changePicture = pictureLink.match(newestArticle);
    QVERIFY2(changePicture.hasMatch(), qPrintable(newestArticle.right(600)));
    const Picture change = readPicture(readFile(m_site + QLatin1Char('/') + changePicture.captured(1)));
    QVERIFY2(change.wellFormed, qPrintable(change.error));
    // value(0) gives an empty map when there is no frame, so a picture without any fails the
    // comparison instead of stopping the program.
    QCOMPARE(change.windows.value(0).value(QStringLiteral("M2")), QStringLiteral("removed"));
    // The window named with markup is text in its picture too.
    const QRegularExpressionMatch lobbyPicture = pictureLink.match(page);
    QVERIFY(lobbyPicture.hasMatch());
    const QByteArray lobbySvg = readFile(m_site + QLatin1Char('/') + lobbyPicture.captured(1));
    const Picture lobbyWindows = readPicture(lobbySvg);
    QVERIFY(lobbyWindows.wellFormed);
    // The label goes on after the script element, so the texts are joined and searched for a part,
    // not for a whole element.
    QVERIFY2(lobbyWindows.texts.join(QLatin1Char('|')).contains(QLatin1String("<script>alert(1)</script>")),
             qPrintable(lobbyWindows.texts.join(QLatin1Char('|'))));

    // Camera text is text: the markup in a name comes out escaped, and the pages refer
    // to nothing outside themselves.
    QVERIFY(page.contains(QLatin1String("&lt;script&gt;alert(1)&lt;/script&gt; &amp; ]]&gt;")));
    const QString style = QString::fromUtf8(readFile(m_site + QLatin1String("/style.css")));
    QVERIFY(style.contains(QLatin1String("code.address")));
    for (const QString &text : {index, page, gatePage, style, QString::fromUtf8(lobbySvg),
                                QString::fromUtf8(readFile(m_site + QLatin1Char('/') + changePicture.captured(1)))}) {
        QVERIFY(!text.contains(QLatin1String("<script"), Qt::CaseInsensitive));
        // Each branch finds a reference that is not on its list. src may point only into
        // pictures/, a link element only to style.css, url() only to an id in the same document,
        // and href only to the site's own pages, files and embedded data; an @import is refused
        // altogether. So src="logo.png" matches and fails the test, while url(#a) does not.
        static const QRegularExpression outside(QStringLiteral("(src=(?!\"pictures/)|<link(?! rel=\"stylesheet\" href=\"style\\.css\">)|@import|"
                                                               "url\\((?!#)|href=\"(?!#|camera-|index\\.html|data:|pictures/|style\\.css))"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = outside.match(text);
        // Shows 200 characters starting 80 before the match, and not before the start of the text,
        // so the failure can be placed on the page.
        QVERIFY2(!match.hasMatch(), qPrintable(text.mid(qMax<qsizetype>(0, match.capturedStart() - 80), 200)));
    }

    // The command on its own writes the same site from the folder.
    const QString again = m_dir.filePath(QStringLiteral("site-again"));
    run = runCli({QStringLiteral("report"), QStringLiteral("--into"), again, backups});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    // Both cameras are counted although only the lobby ever gave a file.
    QVERIFY(run.out.contains(QLatin1String("report of 2 cameras written")));
    // The older commit can only come from the history, so finding it proves that the command reads
    // git and not just the files in the folder.
    QVERIFY(QString::fromUtf8(readFile(again + QLatin1String("/camera-lobby.html"))).contains(m_commits.at(1)));

    // A file of an older backup that still holds a secret: the site tells of it, never shows it.
    const QString oldBackups = m_dir.filePath(QStringLiteral("old-backups"));
    QVERIFY(QDir().mkpath(oldBackups));
    // This folder is not made a repository, so the same page also has to say that there is no
    // history.
    QVERIFY(writeFile(oldBackups + QLatin1String("/door.xml"),
                      "<CameraConfiguration version=\"2\">\n <EventServer token=\"T0\">\n"
                      "  <Parameter name=\"Address\">desk.example</Parameter>\n  <Parameter name=\"Name\">Desk</Parameter>\n"
                      "  <Parameter name=\"Password\">hunter2-in-clear</Parameter>\n  <Parameter name=\"Port\">9000</Parameter>\n"
                      " </EventServer>\n</CameraConfiguration>\n"));
    const QString oldSite = m_dir.filePath(QStringLiteral("old-site"));
    run = runCli({QStringLiteral("report"), QStringLiteral("--into"), oldSite, oldBackups});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    const QString door = QString::fromUtf8(readFile(oldSite + QLatin1String("/camera-door.html")));
    QVERIFY(door.contains(QLatin1String("desk.example")));
    QVERIFY(door.contains(QLatin1String("(secret, not shown)")));
    // Only the start of the password is searched for, so a shortened form of it on the page would
    // be found as well.
    QVERIFY(!door.contains(QLatin1String("hunter2")));
    QVERIFY(door.contains(QLatin1String("No history: ")));
}

void TestPictures::reportInBrowser()
{
    // Qt Test can run a slot by itself, and then there is no site to look at; that is a reason to
    // skip, not a failure.
    if (m_site.isEmpty() || m_commits.isEmpty())
        QSKIP("reportSite() wrote no site");
    Browser browser;
    browser.program = findBrowser();
    if (browser.program.isEmpty())
        QSKIP("no Chromium found (install the package 'chromium', or set KESTRUNE_CHROMIUM): the pages are not rendered");
    browser.profile = m_dir.filePath(QStringLiteral("browser-profile"));
    QVERIFY(QDir().mkpath(browser.profile));
    // A trial run: a browser that is installed but cannot start here is told apart from a page
    // that does not render.
    const Run version = runIn(browser.program, browser.arguments({QStringLiteral("--version")}));
    if (version.status != 0)
        QSKIP(qPrintable(QStringLiteral("%1 cannot run here: %2").arg(browser.program, describe(version))));

    // A page of the site and the pieces of markup that must still be in it once the browser has
    // parsed it.
    struct Page {
        QString file;
        QStringList expected;
    };
    QStringList commits;
    for (const QString &commit : std::as_const(m_commits))
        commits.append(QStringLiteral("data-commit=\"%1\"").arg(commit));
    const QList<Page> pages = {
        {QStringLiteral("index.html"), {QStringLiteral("data-camera=\"lobby\""), QStringLiteral("data-camera=\"gate\"")}},
        {QStringLiteral("camera-lobby.html"), commits}};
    for (const Page &page : pages) {
        // A file URL, with the characters of the path that need it escaped, so no web server is
        // required.
        const QString url = QUrl::fromLocalFile(m_site + QLatin1Char('/') + page.file).toString();
        const Run dom = runIn(browser.program, browser.arguments({QStringLiteral("--dump-dom"), url}));
        // Skips only when the browser failed and printed nothing. If it failed but still gave a
        // DOM, that DOM is checked.
        if (dom.status != 0 && dom.out.isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 cannot render here: %2").arg(browser.program, describe(dom))));
        // The DOM as the browser built it: every camera and commit, the SVG parsed as SVG.
        for (const QString &expected : page.expected)
            QVERIFY2(dom.out.contains(expected), qPrintable(expected + QLatin1String(" not in the DOM of ") + page.file));
        // The pictures are the site's own files.
        QVERIFY(dom.out.contains(QLatin1String("<img class=\"")));
        QVERIFY(dom.out.contains(QLatin1String("src=\"pictures/")));
        QVERIFY(!dom.out.contains(QLatin1String("<script"), Qt::CaseInsensitive));

        const QString shot = m_dir.filePath(page.file + QLatin1String(".png"));
        const Run screenshot = runIn(browser.program, browser.arguments({QStringLiteral("--window-size=1000,1400"),
                                                                             QStringLiteral("--screenshot=") + shot, url}));
        // The file itself is the proof, not the browser's status. The folder is new for every run
        // of the test, so an image found here was made by this run.
        QVERIFY2(QFile::exists(shot), qPrintable(describe(screenshot)));
        QString why;
        QVERIFY2(showsSomething(QImage(shot), &why), qPrintable(page.file + QLatin1String(": ") + why));
    }
}

// Checks what a large site owes its reader: small files, shared pictures, and an overview that
// puts failures and changes first. The expected order is built up next to the inventory, and the
// overview's rows are compared with it.
void TestPictures::reportOfAFleet()
{
    // 300 cameras in three groups: four of them unreachable, two changed between the runs,
    // one in a second group too.
    CameraSim fleet;
    // 296 cameras answer; with the four dead addresses added below the inventory comes to 300.
    QVERIFY2(fleet.startMany(296, {QStringLiteral("--state"), realisticSamplePath()}), qPrintable(fleet.standardError()));
    const QStringList addresses = fleet.addresses();
    QCOMPARE(addresses.size(), 296);
    // Pads the number to three digits, north-007, so that sorting by name is also sorting by
    // number.
    const auto name = [](const char *group, int number) { return QStringLiteral("%1-%2").arg(QLatin1String(group)).arg(number, 3, 10, QLatin1Char('0')); };
    QString text;
    // Runs through the addresses across all groups: 100 in north, 96 in south and 100 in east use
    // up exactly the 296.
    int next = 0;
    QStringList dead;
    QHash<QString, QString> addressOf;
    for (const char *group : {"north", "south", "east"}) {
        text += QStringLiteral("[%1]\n").arg(QLatin1String(group));
        const bool south = qstrcmp(group, "south") == 0;
        for (int number = 1; number <= (south ? 96 : 100); ++number) {
            addressOf.insert(name(group, number), addresses.at(next++));
            text += QStringLiteral("%1 %2\n").arg(name(group, number), addressOf.value(name(group, number)));
        }
        // Named to sort last: the failures come first all the same.
        for (int number = 1; south && number <= 4; ++number) {
            dead.append(QStringLiteral("south-zz-%1").arg(number));
            text += QStringLiteral("%1 %2\n").arg(dead.last(), closedAddress());
        }
    }
    // The second mention has no address, as the camera is already known from its own group. It
    // must not be counted twice, and the overview shows no heading for this group.
    text += QStringLiteral("[ptz]\nnorth-001\n");
    const QString inventory = m_dir.filePath(QStringLiteral("fleet.ini"));
    QVERIFY(writeFile(inventory, text.toUtf8()));
    const QString backups = m_dir.filePath(QStringLiteral("fleet-backups"));
    QVERIFY(QDir().mkpath(backups));
    QCOMPARE(runGit(backups, {QStringLiteral("init"), QStringLiteral("--quiet")}).status, 0);
    const QString site = m_dir.filePath(QStringLiteral("fleet-site"));
    const QStringList backup = {QStringLiteral("backup"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                                backups, QStringLiteral("--jobs"), QStringLiteral("32"), QStringLiteral("--report"), site};
    Run run = runCli(backup);
    QVERIFY2(run.status == 4, qPrintable(describe(run)));

    bool ok = false;
    const QString changedFile = m_dir.filePath(QStringLiteral("fleet-changed.xml"));
    QVERIFY(writeFile(changedFile, changedWindows(readFile(m_capture), &ok)));
    QVERIFY(ok);
    // Neither is near the start of its group, so finding them first in the overview shows that the
    // order is not just by name.
    const QStringList changed = {name("east", 50), name("east", 70)};
    for (const QString &camera : changed) {
        run = runCli({QStringLiteral("apply"), changedFile, QStringLiteral("--camera"), addressOf.value(camera),
                      QStringLiteral("--prune"), QStringLiteral("--yes")});
        QVERIFY2(run.status == 0, qPrintable(describe(run)));
    }
    run = runCli(backup);
    QVERIFY2(run.status == 4, qPrintable(describe(run)));

    // The sizes that keep the overview quick to open and the site small: the pictures
    // of cameras set up alike are one file.
    const QString indexPath = site + QLatin1String("/index.html");
    // The limit is 307200 bytes, which leaves 1024 for each of the 300 cameras.
    const qint64 indexSize = QFileInfo(indexPath).size();
    QVERIFY2(indexSize > 0 && indexSize < 300 * 1024, qPrintable(QString::number(indexSize)));
    qint64 siteSize = 0;
    QDirIterator files(site, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        siteSize += QFileInfo(files.next()).size();
    qInfo("300 cameras set up alike: index.html %lld bytes, site %lld bytes", indexSize, siteSize);
    QVERIFY2(siteSize < 5 * 1024 * 1024, qPrintable(QString::number(siteSize)));
    const QStringList pictures = QDir(site + QLatin1String("/pictures")).entryList(QDir::Files);
    // A picture for each camera would make hundreds of files. With two setups, each with a picture
    // and a thumbnail, and the same change on both changed cameras, a handful is enough.
    QVERIFY2(pictures.size() >= 3 && pictures.size() <= 6, qPrintable(pictures.join(QLatin1Char(' '))));

    // The summary on top, then each group with what needs a look first: failures, then
    // the cameras the last run found changed, then the rest by name.
    const QString index = QString::fromUtf8(readFile(indexPath));
    QVERIFY2(index.contains(QLatin1String("<strong>300 cameras</strong>: 4 failed, 2 changed or new in the last run.")),
             qPrintable(index.left(3000)));
    QVERIFY(index.contains(QLatin1String("4 of 300 cameras failed in the last run:")));
    static const QRegularExpression heading(QStringLiteral("<h2 id=\"[^\"]*\" data-group=\"([^\"]*)\""));
    static const QRegularExpression row(QStringLiteral("<tr class=\"camera (\\w+)\" data-camera=\"([^\"]+)\">"));
    QStringList groups;
    QHash<QString, QStringList> rows;
    QHash<QString, QString> classes;
    // The split cuts the page at each second-level heading and removes the separator, which is put
    // back before matching.
    for (const QString &part : index.split(QLatin1String("<h2 "))) {
        // A match must begin at the start of the piece. The text before the first heading and
        // headings without a group are passed over, together with any rows they hold.
        const QRegularExpressionMatch match = heading.match(QLatin1String("<h2 ") + part);
        if (!match.hasMatch() || match.capturedStart() != 0)
            continue;
        groups.append(match.captured(1));
        QRegularExpressionMatchIterator it = row.globalMatch(part);
        while (it.hasNext()) {
            const QRegularExpressionMatch camera = it.next();
            rows[groups.last()].append(camera.captured(2));
            classes.insert(camera.captured(2), camera.captured(1));
        }
    }
    // The groups keep the order of the inventory instead of being sorted by name.
    QCOMPARE(groups, (QStringList {QStringLiteral("north"), QStringLiteral("south"), QStringLiteral("east")}));
    QStringList north;
    // The lists start with what must come first, the failures in south and the changed cameras in
    // east; the loop adds the rest by number. East therefore reads 050, 070, 001, 002 and so on.
    QStringList south = dead;
    QStringList east = changed;
    for (int number = 1; number <= 100; ++number) {
        north.append(name("north", number));
        if (number <= 96)
            south.append(name("south", number));
        if (!changed.contains(name("east", number)))
            east.append(name("east", number));
    }
    QCOMPARE(rows.value(QStringLiteral("north")), north);
    QCOMPARE(rows.value(QStringLiteral("south")), south);
    QCOMPARE(rows.value(QStringLiteral("east")), east);
    for (const QString &camera : std::as_const(dead))
        QCOMPARE(classes.value(camera), QStringLiteral("failed"));
    // A changed camera was still backed up without trouble, so it keeps the class ok and stands
    // out only by its place and its wording.
    QCOMPARE(classes.value(changed.first()), QStringLiteral("ok"));
    // An address is one piece on the screen.
    QVERIFY(index.contains(QStringLiteral("<code class=\"address\">%1</code>").arg(addresses.first())));
    QVERIFY(QString::fromUtf8(readFile(site + QLatin1String("/style.css"))).contains(QLatin1String("code.address, .when { white-space: nowrap;")));
    // The overview links its pictures as files; drawn inline they would repeat the same markup for
    // each camera and use up the size limit.
    QVERIFY(!index.contains(QLatin1String("<svg"), Qt::CaseInsensitive));
}

// The opposite of reportOfAFleet(): nothing can be shared, so this is the costly case for the size
// limits. The history is written straight into a repository, in the form the report command reads,
// because no camera is needed for it.
void TestPictures::reportOfDifferingCameras()
{
    // 300 cameras that all differ, so no picture can be shared: two nights of backups as
    // the tool commits them, a tenth of the cameras with a window changed on the second.
    const QString backups = m_dir.filePath(QStringLiteral("differing-backups"));
    QVERIFY(QDir().mkpath(backups));
    QCOMPARE(runGit(backups, {QStringLiteral("init"), QStringLiteral("--quiet")}).status, 0);
    const QByteArray capture = readFile(m_capture);
    const QByteArray door = "<Parameter name=\"Name\">Front door</Parameter>";
    const QByteArray right = "<Parameter name=\"Right\">4000</Parameter>";
    // Both texts must be in the capture, or the replacements below would do nothing and all
    // cameras would be alike.
    QVERIFY(capture.contains(door) && capture.contains(right));
    const char *const groups[] = {"north", "south", "east"};
    // The group follows from the remainder by three, so camera 4 is south-004 and each group gets
    // 100.
    const auto name = [&groups](int i) { return QStringLiteral("%1-%2").arg(QLatin1String(groups[i % 3])).arg(i, 3, 10, QLatin1Char('0')); };
    const auto file = [&](int i, int night) {
        QByteArray text = capture;
        text.replace(door, "<Parameter name=\"Name\">Front door " + QByteArray::number(i) + "</Parameter>");
        // Each camera gets a right edge of its own: camera 7 has 3140 and camera 299 has 8980. The
        // second night adds 510, which is no multiple of 20, so a changed edge never equals the
        // first edge of another camera; the largest is 9310.
        text.replace(right, "<Parameter name=\"Right\">" + QByteArray::number(3000 + 20 * i + 510 * night) + "</Parameter>");
        return text;
    };
    constexpr int Cameras = 300;
    QJsonArray cameras;
    for (int night = 0; night < 2; ++night) {
        QStringList lines;
        for (int i = 0; i < Cameras; ++i) {
            // On the second night only every tenth camera is written again, 30 of them; the others
            // keep their file and get no second commit.
            if (night == 1 && i % 10 != 0)
                continue;
            QVERIFY(writeFile(backups + QLatin1Char('/') + name(i) + QLatin1String(".xml"), file(i, night)));
            // The body of the commit has one line for each camera, saying what became of it.
            lines.append(name(i) + (night == 0 ? QLatin1String(": new") : QLatin1String(": changed (+0 -0 ~1)")));
        }
        QCOMPARE(runGit(backups, {QStringLiteral("add"), QStringLiteral("--all")}).status, 0);
        // The first -m is the subject and the second the body, which git separates with an empty
        // line. The author date is fixed, so the history does not depend on when the test runs.
        const Run commit = runGit(backups, {QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("--date"),
                                            QStringLiteral("2027-01-0%1T02:00:00Z").arg(night + 1), QStringLiteral("-m"),
                                            QStringLiteral("Backup of %1 cameras").arg(lines.size()), QStringLiteral("-m"),
                                            lines.join(QLatin1Char('\n'))});
        QVERIFY2(commit.status == 0, qPrintable(describe(commit)));
    }
    // The record of the last run, in the same order and with the same names as the files. Nothing
    // in this test listens on the addresses; the report is made from the folder alone.
    for (int i = 0; i < Cameras; ++i)
        cameras.append(QJsonObject {{QStringLiteral("name"), name(i)},
                                    {QStringLiteral("address"), QStringLiteral("127.0.0.1:%1").arg(40000 + i)},
                                    {QStringLiteral("status"), 0},
                                    {QStringLiteral("result"), QStringLiteral("ok")},
                                    {QStringLiteral("message"), QString()},
                                    {QStringLiteral("finished"), QStringLiteral("2027-01-02T02:00:00Z")},
                                    {QStringLiteral("groups"), QJsonArray {QLatin1String(groups[i % 3])}},
                                    {QStringLiteral("change"), i % 10 == 0 ? QStringLiteral("changed") : QStringLiteral("unchanged")}});
    const QJsonObject record {{QStringLiteral("finished"), QStringLiteral("2027-01-02T02:00:00Z")}, {QStringLiteral("cameras"), cameras}};
    // Inside .git the record is no part of the working tree, so git neither lists nor commits it.
    QVERIFY(writeFile(backups + QLatin1String("/.git/kestrune-run.json"), QJsonDocument(record).toJson()));

    const QString site = m_dir.filePath(QStringLiteral("differing-site"));
    const Run run = runCli({QStringLiteral("report"), QStringLiteral("--into"), site, backups});
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QVERIFY(run.out.contains(QLatin1String("report of 300 cameras written")));

    // Each camera its own picture and thumbnail, each changed one the picture of its change.
    const QStringList pictures = QDir(site + QLatin1String("/pictures")).entryList(QDir::Files);
    // 2 * 300 for the picture and thumbnail of each camera and 300 / 10 for the changes make 630
    // files. Fewer would mean that two different cameras were given the same picture.
    QCOMPARE(pictures.size(), 2 * Cameras + Cameras / 10);
    qint64 siteSize = 0;
    qint64 pictureSize = 0;
    QDirIterator files(site, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        siteSize += QFileInfo(path).size();
        if (path.contains(QLatin1String("/pictures/")))
            pictureSize += QFileInfo(path).size();
    }
    const qint64 indexSize = QFileInfo(site + QLatin1String("/index.html")).size();
    qInfo("300 differing cameras: index.html %lld bytes, site %lld bytes, of which %lld in %lld pictures", indexSize, siteSize,
          pictureSize, qint64(pictures.size()));
    QVERIFY2(indexSize > 0 && indexSize < 300 * 1024, qPrintable(QString::number(indexSize)));
    // The same 5242880 bytes as for cameras set up alike, now some 17 KB for each camera with
    // pictures of its own.
    QVERIFY2(siteSize < 5 * 1024 * 1024, qPrintable(QString::number(siteSize)));

    // Smaller, and nothing lost: every page names its own window, shows its own picture,
    // lists every parameter, and each change is drawn.
    static const QRegularExpression pictureLink(QStringLiteral("<img class=\"windows\" src=\"(pictures/[0-9a-f]+\\.svg)\""));
    const QString index = QString::fromUtf8(readFile(site + QLatin1String("/index.html")));
    // A step of 7 samples 43 cameras from all three groups, and it also meets changed ones: 0, 70,
    // 140, 210 and 280 are multiples of ten.
    for (int i = 0; i < Cameras; i += 7) {
        const QString page = QString::fromUtf8(readFile(site + QStringLiteral("/camera-%1.html").arg(name(i))));
        QVERIFY2(index.contains(QStringLiteral("data-camera=\"%1\"").arg(name(i))), qPrintable(name(i)));
        // The closing tag ends the number, so the page of camera 14 would not pass for that of
        // camera 1.
        QVERIFY2(page.contains(QStringLiteral("Name = Front door %1</li>").arg(i)), qPrintable(name(i)));
        // The page must show the latest value: camera 70 has 3000 + 1400 + 510 = 4910, and camera
        // 7, never changed, has 3140.
        QVERIFY(page.contains(QStringLiteral("Right = %1</li>").arg(3000 + 20 * i + (i % 10 == 0 ? 510 : 0))));
        // One list item for each parameter of the file, no more and no fewer, so a page made
        // smaller by dropping parameters would fail.
        QCOMPARE(page.count(QLatin1String("</li>")), capture.count("<Parameter "));
        QRegularExpressionMatchIterator links = pictureLink.globalMatch(page);
        QVERIFY(links.hasNext());
        const Picture windows = readPicture(readFile(site + QLatin1Char('/') + links.next().captured(1)));
        QVERIFY2(windows.wellFormed, qPrintable(windows.error));
        QCOMPARE(windows.windows.size(), 2);
        QVERIFY2(windows.texts.contains(QStringLiteral("Front door %1").arg(i)), qPrintable(windows.texts.join(QLatin1Char('|'))));
        QVERIFY(windows.titles.value(QStringLiteral("M0")).contains(QStringLiteral("Right=%1").arg(3000 + 20 * i + (i % 10 == 0 ? 510 : 0))));
        // A second picture is there only for a camera that changed on the second night. The first
        // commit, which merely adds the file, brings none.
        QCOMPARE(links.hasNext(), i % 10 == 0);
        if (i % 10 == 0) {
            const Picture change = readPicture(readFile(site + QLatin1Char('/') + links.next().captured(1)));
            QVERIFY2(change.wellFormed, qPrintable(change.error));
            // Only the right edge differs between the nights, for camera 70 from 4400 to 4910, so
            // the window has grown and not moved.
            QCOMPARE(change.windows.value(0).value(QStringLiteral("M0")), QStringLiteral("resized"));
        }
    }
}

// Starts a core application without a display. That is enough, as QImage can load and read pixels
// without one and the browser runs headless in a process of its own.
QTEST_GUILESS_MAIN(TestPictures)
#include "tst_pictures.moc"
