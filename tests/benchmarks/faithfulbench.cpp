// kestrune-bench-faithful: the default faithful paths, format 2, of the library and of the
// command-line tool. Loading and saving run against plain QDomDocument; show, plan, diff,
// replay and apply of the tool run on a small and a large file against the simulated
// camera, and capture on a camera holding as many objects as each file; the cost of a
// request, through a job and through the handler, against a bare QNetworkAccessManager
// loop. Every
// run is a process of its own, runs take turns with their baseline (or the other size), and
// every figure is a median with its spread (min-max). Peak memory is the kernel's own
// accounting of each finished child (wait4).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <QNetworkAccessManager>

#include <Kestrune/kestrune.h>

#include <algorithm>
#include <cstdio>
#include <vector>


#include "benchcamera.h"
#include "childrun.h"
#include "requestcost.h"
#include "workload.h"

namespace {

// Marks the time a part measured itself. The child prints it on its standard output and spawn()
// looks for it in the log, so both sides have to use this one constant.
const char SecondsPrefix[] = "SECONDS ";

// A file of format 2 with @p size objects: a quarter each of motion windows, TCP event
// servers, events and actions, every action inside its own event and referring to its
// server. Written directly: building it through QtXml would cost more than reading it.
QByteArray faithfulText(int size)
{
    // A size of 1000 gives 250 objects of each kind. The division drops a remainder, so 10 gives
    // two of each, and a size below 4 still gives one of each.
    const int quarter = qMax(1, size / 4);
    QByteArray text = "<CameraConfiguration version=\"2\">\n <Image token=\"I0\">\n"
                      "  <Parameter name=\"Appearance.Compression\">30</Parameter>\n"
                      "  <Parameter name=\"Appearance.Resolution\">1920x1080</Parameter>\n"
                      "  <Parameter name=\"Appearance.Rotation\">0</Parameter>\n </Image>\n";
    // An estimate of 260 bytes an object, so that the text grows with few reallocations. A wrong
    // estimate costs time or memory, not correctness.
    text.reserve(qsizetype(size) * 260);
    // Names and values go in without XML escaping, so they have to be free of <, > and &, as the
    // generated ones below are.
    auto parameter = [&text](const char *indent, const char *name, const QByteArray &value) {
        text += indent;
        text += "<Parameter name=\"";
        text += name;
        text += "\">" + value + "</Parameter>\n";
    };
    for (int i = 0; i < quarter; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += " <Motion token=\"M" + n + "\">\n";
        // The ranges keep each window's sides in order: Bottom starts at 5000 while Top stays
        // under 3000, and Right starts at 6000 while Left stays under 4000. Window 4500, for
        // example, has Left 500, Right 6500, Top 1500 and Bottom 5500.
        parameter("  ", "Bottom", QByteArray::number(5000 + i % 4000));
        parameter("  ", "History", "90");
        parameter("  ", "Left", QByteArray::number(i % 4000));
        parameter("  ", "Name", "window_" + n);
        parameter("  ", "ObjectSize", "15");
        parameter("  ", "Right", QByteArray::number(6000 + i % 4000));
        parameter("  ", "Sensitivity", QByteArray::number(50 + i % 50));
        parameter("  ", "Top", QByteArray::number(i % 3000));
        parameter("  ", "WindowType", "include");
        text += " </Motion>\n";
    }
    for (int i = 0; i < quarter; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += " <EventServer token=\"T" + n + "\">\n";
        parameter("  ", "Address", "10.0." + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250 + 1));
        parameter("  ", "Name", "server_" + n);
        parameter("  ", "Port", QByteArray::number(8000 + i % 1000));
        text += " </EventServer>\n";
    }
    for (int i = 0; i < quarter; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += " <Event token=\"E" + n + "\">\n";
        parameter("  ", "Enabled", "yes");
        parameter("  ", "HWInputs", "xxxx");
        parameter("  ", "Name", "event_" + n);
        parameter("  ", "Type", "T");
        text += "  <Action token=\"A0\">\n";
        parameter("   ", "Message", "motion " + n);
        parameter("   ", "Name", "action_" + n);
        parameter("   ", "Protocol", "TCP");
        // Action n names server Tn. The loop for the servers runs over the same quarter, so every
        // reference has its target in the file.
        text += "   <Parameter name=\"Server\" refers=\"EventServer\">T" + n + "</Parameter>\n  </Action>\n";
        text += " </Event>\n";
    }
    text += "</CameraConfiguration>\n";
    return text;
}

// The state of a camera that holds the objects of faithfulText(size), with the same tokens,
// but one motion window in ten of another sensitivity: a plan pairs every object and
// changes a few.
QByteArray heldState(int size)
{
    // The same rounding as in faithfulText(). The two functions have to change together, or the
    // tokens and values no longer pair up and a plan would show far more changes than intended.
    const int quarter = qMax(1, size / 4);
    QByteArray text = "{\"parameters\":[";
    text.reserve(qsizetype(size) * 300);
    bool first = true;
    // Joins the entries with commas, the flag keeping one from going before the first. Nothing is
    // escaped, so names and values have to be free of quotes and backslashes.
    auto parameter = [&text, &first](const QByteArray &name, const QByteArray &value) {
        if (!first)
            text += ',';
        first = false;
        text += "{\"name\":\"" + name + "\",\"value\":\"" + value + "\"}";
    };
    parameter("Image.I0.Appearance.Compression", "30");
    parameter("Image.I0.Appearance.Resolution", "1920x1080");
    parameter("Image.I0.Appearance.Rotation", "0");
    for (int i = 0; i < quarter; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray window = "Motion.M" + n + '.';
        parameter(window + "Bottom", QByteArray::number(5000 + i % 4000));
        parameter(window + "History", "90");
        parameter(window + "Left", QByteArray::number(i % 4000));
        parameter(window + "Name", "window_" + n);
        parameter(window + "ObjectSize", "15");
        parameter(window + "Right", QByteArray::number(6000 + i % 4000));
        // Windows 0, 10, 20 and so on are one step off the file: window 20 holds 71 where
        // faithfulText() writes 70. With 250 windows that makes 25 differences.
        parameter(window + "Sensitivity", QByteArray::number(50 + i % 50 + (i % 10 == 0 ? 1 : 0)));
        parameter(window + "Top", QByteArray::number(i % 3000));
        parameter(window + "WindowType", "include");
    }
    for (int i = 0; i < quarter; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The camera's names are flat paths where the file nests elements: a server sits under
        // EventServers.TCP, and an action under the Actions of its event.
        const QByteArray server = "EventServers.TCP.T" + n + '.';
        parameter(server + "Address", "10.0." + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250 + 1));
        parameter(server + "Name", "server_" + n);
        parameter(server + "Port", QByteArray::number(8000 + i % 1000));
    }
    for (int i = 0; i < quarter; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray event = "Event.E" + n + '.';
        parameter(event + "Enabled", "yes");
        parameter(event + "HWInputs", "xxxx");
        parameter(event + "Name", "event_" + n);
        parameter(event + "Type", "T");
        parameter(event + "Actions.A0.Message", "motion " + n);
        parameter(event + "Actions.A0.Name", "action_" + n);
        parameter(event + "Actions.A0.Protocol", "TCP");
        parameter(event + "Actions.A0.Server", "T" + n);
    }
    text += "]}";
    return text;
}

// QSaveFile writes beside the target and renames on commit, so a failed write leaves no partial
// file under the final name. Callers that take an existing file as complete, such as fileOf(),
// depend on that.
bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) >= 0 && file.commit();
}

// One part in a child process: times its own work and prints it.
int runPart(const QString &part, const QString &input, const QString &output)
{
    // The state of a camera holding @p input objects of each kind, written into the folder
    // of @p output. Made in a child: a child's peak memory counts its parent's pages until
    // it runs its own program, so the parent stays small.
    if (part == QLatin1String("camera-state")) {
        // Only the folder of the output path is used here. cameraState() picks the file name
        // itself, so the caller has to know that name to find the state.
        const int size = input.toInt();
        const Workload::Row holding{QStringLiteral("capture-%1").arg(size), Workload::Family::Capture, size, 0};
        return Workload::cameraState(holding, QFileInfo(output).absolutePath()).isEmpty() ? 1 : 0;
    }
    // The rows' inputs, for running a command by hand: the file of @p input objects and the
    // state of a camera that holds them.
    if (part == QLatin1String("held-state"))
        return writeFile(output, heldState(input.toInt())) ? 0 : 1;
    if (part == QLatin1String("file"))
        return writeFile(output, faithfulText(input.toInt())) ? 0 : 1;
    QElapsedTimer timer;
    double seconds = -1;
    if (part == QLatin1String("load") || part == QLatin1String("save")) {
        // A file of format 2 loads through the controller, which also queues its restore.
        QNetworkAccessManager manager;
        Kestrune::Kestrune kestrune(&manager);
        // A fixed loopback address, not that of a camera started by the benchmark. The set-up up
        // to setFaithful() stays outside the timer, so only the load itself is measured.
        kestrune.init(QStringLiteral("127.0.0.1:9"), QString(), QString());
        kestrune.setFaithful(true);
        timer.start();
        if (!kestrune.setConfig(input)) {
            std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(input), qPrintable(kestrune.errorString()));
            return 1;
        }
        seconds = timer.nsecsElapsed() / 1e9;
        // A save needs a loaded configuration first. The timer starts again here and the load's
        // time is overwritten, so a save part reports the save alone.
        if (part == QLatin1String("save")) {
            timer.start();
            if (!kestrune.saveConfig(output)) {
                std::fprintf(stderr, "cannot save %s: %s\n", qPrintable(output), qPrintable(kestrune.errorString()));
                return 1;
            }
            seconds = timer.nsecsElapsed() / 1e9;
        }
    } else if (part == QLatin1String("qdom-load") || part == QLatin1String("qdom-save")) {
        QDomDocument document;
        QFile file(input);
        // Started before the file is opened, because setConfig() on the other side is given a path
        // and has to open and read the file within its own time.
        timer.start();
        if (!file.open(QIODevice::ReadOnly))
            return 1;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        // Newer Qt returns a result object that converts to bool only explicitly. Both branches
        // parse without namespace processing, so the baseline does the same work whichever Qt
        // builds it.
        const bool parsed = bool(document.setContent(&file, QDomDocument::ParseOption::Default));
#else
        const bool parsed = document.setContent(&file, false);
#endif
        if (!parsed)
            return 1;
        seconds = timer.nsecsElapsed() / 1e9;
        if (part == QLatin1String("qdom-save")) {
            QFile out(output);
            // The time covers building the text, converting it to UTF-8 and writing it. close()
            // comes before the reading of the timer, so that flushing the buffered bytes counts
            // too.
            timer.start();
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(document.toString(1).toUtf8()) < 0)
                return 1;
            out.close();
            seconds = timer.nsecsElapsed() / 1e9;
        }
    } else {
        // Status 2 tells an unknown part name from a part that ran and failed, which gives 1.
        std::fprintf(stderr, "no part '%s'\n", qPrintable(part));
        return 2;
    }
    // Printed only after success. It has to be the last output of the part, since spawn() reads
    // everything after the mark as the number.
    std::printf("%s%.9f\n", SecondsPrefix, seconds);
    return 0;
}

// One finished child as the rows see it. ok says only that the child was started and waited for;
// whether its exit code is good is for the caller to judge, because a diff that finds differences
// ends with 1 and is still a valid run.
struct Run
{
    bool ok = false;
    int exitCode = -1;
    double seconds = 0; // the part's own time, or the whole process's
    double peakMb = 0;
    QString error;
};

// Runs @p program with its output in @p logPath: its wall time from outside (or the part's
// own, when it prints one) and its peak memory.
Run spawn(const QString &program, const QStringList &arguments, const QString &logPath)
{
    Run run;
    const ChildRun child = runChild(program, arguments, logPath);
    // The run keeps ok false and exit code -1 here, so no caller can take it for a success.
    if (!child.waited) {
        run.error = child.error;
        return run;
    }
    run.seconds = child.seconds;
    run.peakMb = child.peakMb;
    run.exitCode = child.exitCode;
    QFile file(logPath);
    // A log that cannot be read counts as empty, and the wall time from outside then stands.
    const QByteArray output = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The last mark counts, whatever was printed before it. "SECONDS 0.012500000" replaces the
    // wall time with 0.0125, which leaves out process start-up; a child that prints no mark, such
    // as the tool, keeps its wall time.
    if (const qsizetype at = output.lastIndexOf(SecondsPrefix); at >= 0)
        run.seconds = output.mid(at + qsizetype(qstrlen(SecondsPrefix))).trimmed().toDouble();
    run.ok = true;
    // The tail of the output serves as the message, as a program usually states its failure last.
    // It stays empty for a child that printed nothing, and record() then falls back on the exit
    // code.
    if (run.exitCode != 0)
        run.error = QString::fromLocal8Bit(output.right(400)).trimmed();
    return run;
}

// Writes a spread for the table with four decimals below one second and three from there on,
// decided for each number by itself: 0.01234 becomes 0.0123 and 12.3456 becomes 12.346.
QString seconds(const Spread &s)
{
    auto f = [](double v) { return QString::number(v, 'f', v < 1 ? 4 : 3); };
    return QStringLiteral("%1 (%2-%3)").arg(f(s.median), f(s.min), f(s.max));
}

QString times(const Spread &s)
{
    return QStringLiteral("%1x (%2-%3)").arg(s.median, 0, 'f', 2).arg(s.min, 0, 'f', 2).arg(s.max, 0, 'f', 2);
}

// A row: A against B, run in turn. For file rows B is plain QtXml on the same file; for
// tool rows A is the large file and B the small one.
struct Row
{
    QString name;
    QString aLabel;
    QString bLabel;
    // These five grow together in record(), so the same index in each belongs to the same pair of
    // runs. A failed pair adds to none of them.
    std::vector<double> a, b, ratio, aPeak, bPeak;
    // The highest accepted median of the ratio; 0 means that the row's time is shown but not
    // judged.
    double target = 0;
    QString targetText;
    // The loops that fill a row stop at its first entry here, and the table then shows the row as
    // failed.
    QStringList errors;

    Row(const QString &rowName, const QString &first, const QString &second)
        : name(rowName)
        , aLabel(first)
        , bLabel(second)
    {
    }

    QJsonObject toJson() const
    {
        // The ratio's spread is taken over the pairs, not from the two medians. Pairs of 2/1, 9/3
        // and 4/4 seconds have a median ratio of 2, while the medians 4 and 3 would give 1.33.
        const Spread r = spreadOf(ratio);
        QJsonObject row{{QStringLiteral("name"), name},
                        {QStringLiteral("a"), aLabel},
                        {QStringLiteral("b"), bLabel},
                        {QStringLiteral("runs"), int(ratio.size())},
                        {QStringLiteral("a_s"), spreadJson(spreadOf(a))},
                        {QStringLiteral("b_s"), spreadJson(spreadOf(b))},
                        {QStringLiteral("ratio"), spreadJson(r)},
                        {QStringLiteral("a_peak_mb"), spreadJson(spreadOf(aPeak))},
                        {QStringLiteral("b_peak_mb"), spreadJson(spreadOf(bPeak))}};
        if (!errors.isEmpty())
            row.insert(QStringLiteral("errors"), QJsonArray::fromStringList(errors));
        // Without a target or a finished pair the row gets no target keys. The table in main()
        // looks for "target_met" to decide whether there is a verdict to print.
        if (target > 0 && !ratio.empty()) {
            row.insert(QStringLiteral("target"), targetText);
            row.insert(QStringLiteral("target_met"), r.median <= target);
        }
        return row;
    }
};

// Tells whether an exit code counts as a valid run of a tool command. It takes the bare command
// name, so a "-held" family has to lose its suffix first or its diff would be refused for finding
// differences.
bool accepted(const QString &command, int exitCode)
{
    // diff tells differences by its status 1; everything else must succeed.
    return exitCode == 0 || (command == QLatin1String("diff") && exitCode == 1);
}

} // namespace

// Plays two roles. With --part it is a child that does one piece of work, prints its time and
// returns. Without it, it is the driver: it makes the inputs, starts cameras, runs this same
// program and the tool as children, collects the pairs into rows and at the end judges and writes
// them. Rows are appended as they finish, and the memory limits are applied afterwards, in the
// loop that builds the table.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrune-bench-faithful"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the faithful (format 2) paths: the library's load and save against plain QDomDocument, "
        "and kestrune show, plan, diff and replay on a small and a large file against the simulated camera."));
    parser.addHelpOption();
    const QCommandLineOption quickOption(QStringLiteral("quick"), QStringLiteral("Small sizes (100 and 1000 objects)."));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each side of a row (at least 5)."),
                                        QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption rowsOption(QStringLiteral("rows"),
                                        QStringLiteral("Only these families: load,save,show,plan,diff,replay,apply,capture,backup,"
                                                       "request,listing,endless,plan-held,diff-held,apply-held."),
                                        QStringLiteral("NAMES"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Write the results as JSON to FILE."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption markdownOption(QStringLiteral("markdown"), QStringLiteral("Write a markdown table to FILE."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption toolOption(QStringLiteral("tool"), QStringLiteral("The kestrune program."),
                                        QStringLiteral("PROGRAM"), QStringLiteral(KESTRUNE_CLI_BIN));
    const QCommandLineOption cameraOption(QStringLiteral("camera"), QStringLiteral("The simulated camera program."),
                                          QStringLiteral("PROGRAM"), QStringLiteral(KESTRUNE_CAMERA_BIN));
    const QCommandLineOption partOption(QStringLiteral("part"), QStringLiteral("Internal: run one part."),
                                        QStringLiteral("PART"));
    const QCommandLineOption inputOption(QStringLiteral("input"), QStringLiteral("Internal: the part's file."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption outputOption(QStringLiteral("output"), QStringLiteral("Internal: where a save goes."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption addressOption(QStringLiteral("address"), QStringLiteral("Internal: the camera of a request part."),
                                           QStringLiteral("HOST:PORT"));
    const QCommandLineOption countOption(QStringLiteral("count"), QStringLiteral("Internal: the requests of a request part."),
                                         QStringLiteral("N"));
    parser.addOptions({quickOption, runsOption, rowsOption, jsonOption, markdownOption, toolOption, cameraOption,
                       partOption, inputOption, outputOption, addressOption, countOption});
    parser.process(app);

    // Asked before runPart(), which does not know the request parts and would refuse them with
    // status 2.
    if (parser.isSet(partOption) && RequestCost::isPart(parser.value(partOption))) {
        // As a host in production runs: without debug lines (the handler's "Request sent").
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        QString error;
        // A negative time is the sign of failure, with the reason in error. A part started without
        // --count, as the listing rows start theirs, gets 0 here.
        const double seconds = RequestCost::run(parser.value(partOption), parser.value(addressOption),
                                                parser.value(countOption).toInt(), &error);
        if (seconds < 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(parser.value(partOption)), qPrintable(error));
            return 1;
        }
        std::printf("%s%.9f\n", SecondsPrefix, seconds);
        return 0;
    }
    if (parser.isSet(partOption))
        return runPart(parser.value(partOption), parser.value(inputOption), parser.value(outputOption));

    const bool quick = parser.isSet(quickOption);
    // At least five runs whatever is asked for: --runs 3 gives 5, and so does text that is not a
    // number, which reads as 0.
    const int runs = qMax(5, parser.value(runsOption).toInt());
    const QList<int> fileSizes = quick ? QList<int>{100, 1000} : QList<int>{1000, 10000, 100000};
    // The tool rows compare these two sizes. They are ten to one in both modes, and the limit of
    // 12 on a tool row's ratio rests on that, so a change here needs a new limit there.
    const int small = quick ? 100 : 10000;
    const int large = quick ? 1000 : 100000;
    // The list only selects. The rows run in the order of the code below, not in the order given,
    // and a name that no row uses selects nothing.
    QStringList families = parser.isSet(rowsOption)
        ? parser.value(rowsOption).split(QLatin1Char(','), Qt::SkipEmptyParts)
        : QStringList{QStringLiteral("load"), QStringLiteral("save"), QStringLiteral("show"), QStringLiteral("plan"),
                      QStringLiteral("diff"), QStringLiteral("replay"), QStringLiteral("apply"), QStringLiteral("capture"),
                      QStringLiteral("backup"), QStringLiteral("request"), QStringLiteral("listing"),
                      QStringLiteral("plan-held"), QStringLiteral("diff-held"), QStringLiteral("apply-held")};
    // The endless listing reads 512 MiB a run whatever the size: only when asked for, or in a full run.
    if (!parser.isSet(rowsOption) && !quick)
        families.append(QStringLiteral("endless"));

    // Holds the inputs, states, logs and repositories of the whole run. It is removed when main()
    // returns, so nothing in it outlives the benchmark.
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("kestrune-bench-faithful-XXXXXX")));
    if (!work.isValid()) {
        std::fprintf(stderr, "kestrune-bench-faithful: no temporary directory\n");
        return 2;
    }
    // Makes the file of a size on first use and then hands out the same path, so both sides of a
    // row and later rows read identical bytes. An empty path means that the file could not be
    // written.
    auto fileOf = [&work](int size) {
        const QString path = work.filePath(QStringLiteral("faithful-%1.xml").arg(size));
        if (!QFile::exists(path) && !writeFile(path, faithfulText(size)))
            return QString();
        return path;
    };
    const QString self = QCoreApplication::applicationFilePath();
    // One log path serves all children, because they run one after another and spawn() has read
    // the log before it returns.
    const QString log = work.filePath(QStringLiteral("output.log"));
    const QString saved = work.filePath(QStringLiteral("saved.xml"));
    const QString tool = parser.value(toolOption);
    const QString cameraProgram = parser.value(cameraOption);
    // The camera a plan, diff or replay meets: only its image settings, as a fresh one.
    const QString state = Workload::cameraState(Workload::Row{QStringLiteral("replay-1"), Workload::Family::Replay, 1, 0},
                                                work.path());

    QList<Row> rows;
    // Turns false on any failed pair or camera start and decides the exit status at the very end;
    // a missed target leaves it alone.
    bool allRan = true;
    // Adds a pair to a row only when both sides succeeded, which keeps the row's lists in step.
    // Otherwise it notes one error, that of A if A failed and else that of B. A child that failed
    // with status 3 and printed nothing is noted as "exit code 3".
    auto record = [&allRan](Row &row, const Run &a, const Run &b, bool aOk, bool bOk) {
        if (!aOk || !bOk) {
            row.errors.append((aOk ? b : a).error.isEmpty() ? QStringLiteral("exit code %1").arg((aOk ? b : a).exitCode)
                                                           : (aOk ? b : a).error);
            allRan = false;
            return;
        }
        row.a.push_back(a.seconds);
        row.b.push_back(b.seconds);
        // Divided within the pair: the two runs are neighbours in time, so a machine that slowly
        // gets busier affects both and largely cancels out.
        row.ratio.push_back(a.seconds / b.seconds);
        row.aPeak.push_back(a.peakMb);
        row.bPeak.push_back(b.peakMb);
    };

    for (const QString &family : {QStringLiteral("load"), QStringLiteral("save")}) {
        if (!families.contains(family))
            continue;
        for (int size : fileSizes) {
            const QString input = fileOf(size);
            Row row(QStringLiteral("%1-%2").arg(family).arg(size),
                    family == QLatin1String("load") ? QStringLiteral("Kestrune::setConfig")
                                                    : QStringLiteral("Kestrune::saveConfig"),
                    family == QLatin1String("load") ? QStringLiteral("QDomDocument::setContent")
                                                    : QStringLiteral("QDomDocument::toString + write"));
            // A load may take no longer than QDomDocument's, and a save up to half as long again.
            row.target = family == QLatin1String("load") ? 1.0 : 1.5;
            row.targetText = QStringLiteral("within %1x").arg(row.target, 0, 'f', 1);
            for (int i = 0; i < runs; ++i) {
                // Both sides get the same arguments. The load parts ignore the output path, and
                // each save writes over the one before it.
                const QStringList files = {QStringLiteral("--input"), input, QStringLiteral("--output"), saved};
                const Run a = spawn(self, QStringList{QStringLiteral("--part"), family} + files, log);
                // The baseline's part name is the family with "qdom-" before it, so "load" runs
                // against "qdom-load"; runPart() has to know both names.
                const Run b = spawn(self, QStringList{QStringLiteral("--part"), QStringLiteral("qdom-") + family} + files, log);
                record(row, a, b, a.ok && a.exitCode == 0, b.ok && b.exitCode == 0);
                // The first failed pair ends the row. Pairs measured before it stay in the row and
                // are still reported beside the error.
                if (!row.errors.isEmpty())
                    break;
            }
            // Progress goes to standard error, so that standard output carries nothing but the
            // table and its notes.
            std::fprintf(stderr, "%s done\n", qPrintable(row.name));
            rows.append(row);
        }
    }

    // A backup commits into a repository of the run's own, as nobody in particular.
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    // With neither system nor user configuration, settings such as commit signing or hooks cannot
    // change what a backup does or how long it takes. The variables are set in this process, so
    // children started later inherit them.
    qputenv("GIT_CONFIG_GLOBAL", "/dev/null");
    for (const char *name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"})
        qputenv(name, "kestrune-bench");
    // With no configuration to take an identity from, git needs name and address from the
    // environment, or a commit may be refused.
    for (const char *name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
        qputenv(name, "bench@localhost.invalid");
    // Runs git to its end and returns true only for a normal exit with status 0; a git that cannot
    // be started or takes over two minutes counts as failed. It serves the preparation of the
    // backup rows, outside any measured time.
    const auto git = [](const QString &directory, const QStringList &arguments, QByteArray *output = nullptr) {
        QProcess process;
        process.setWorkingDirectory(directory);
        process.start(QStringLiteral("git"), arguments);
        const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (output)
            *output = process.readAllStandardOutput();
        return ok;
    };
    QHash<int, QString> earlierVersion; // per size: the commit a backup run finds before it

    // Each pass makes one row that runs a tool command on the large size as A and on the small
    // size as B. The ratio therefore shows how the command's time grows with the number of
    // objects, not how it compares with another program.
    for (const QString &family : {QStringLiteral("show"), QStringLiteral("plan"), QStringLiteral("diff"),
                                  QStringLiteral("replay"), QStringLiteral("apply"), QStringLiteral("capture"),
                                  QStringLiteral("backup"), QStringLiteral("plan-held"), QStringLiteral("diff-held"),
                                  QStringLiteral("apply-held")}) {
        if (!families.contains(family))
            continue;
        // "-held": against a camera that holds the file's objects (heldState()), not an empty one.
        const bool populated = family.endsWith(QLatin1String("-held"));
        // Drops the five characters of "-held", so "plan-held" runs the tool's "plan".
        const QString command = populated ? family.chopped(5) : family;
        const QString against = populated ? QStringLiteral(", camera holding them") : QString();
        Row row(QStringLiteral("%1 %2 vs %3%4").arg(command).arg(large).arg(small).arg(populated ? QStringLiteral(" held") : QString()),
                QStringLiteral("kestrune %1, %2 objects%3").arg(command).arg(large).arg(against),
                QStringLiteral("kestrune %1, %2 objects%3").arg(command).arg(small).arg(against));
        // Ten times the objects may take up to twelve times as long. Linear growth passes, with
        // some room for noise, while quadratic growth would come near 100.
        row.target = 12.0;
        row.targetText = QStringLiteral("within 12x");
        const bool changes = command == QLatin1String("replay") || command == QLatin1String("apply");
        // A backup, like a capture, reads a camera that holds the objects.
        const bool backup = command == QLatin1String("backup");
        const bool capture = command == QLatin1String("capture") || backup;
        // A replay's or an apply's time is the camera's as much as the tool's: its growth is
        // shown, not judged. So is a capture's, which the camera's listing dominates.
        if (changes || capture)
            row.target = 0;
        // The cameras are declared inside the loop, so each family begins with ones that were not
        // started yet. Their addresses are then empty, and the code below takes an empty address
        // as the sign that a camera still has to be started.
        BenchCamera camera(cameraProgram);
        // A capture reads a camera holding as many objects as the file, a quarter of each
        // kind (its actions all in one event); one camera of each size serves every run.
        BenchCamera largeCamera(cameraProgram);
        BenchCamera smallCamera(cameraProgram);
        // Prepares whatever the command needs and then runs the tool once on the given size. Only
        // the Run of that last spawn is returned, so making states, starting cameras and resetting
        // repositories stay out of the measured time. If a preparation step fails it returns
        // failed, whose ok is false and whose error says why.
        auto toolRun = [&](int size) {
            Run failed;
            QString error;
            if (capture) {
                BenchCamera &held = size == large ? largeCamera : smallCamera;
                // True on the first run of a size only. Reading does not change the camera, so the
                // later runs of the row use it again.
                if (held.address().isEmpty()) {
                    // The name Workload gives the state of a camera of that size.
                    const QString statePath = work.filePath(QStringLiteral("camera-%1.json").arg(size / 4));
                    // The state is asked for by the number of objects of each kind: size 100000
                    // asks for 25000, and the file is camera-25000.json.
                    const Run made = spawn(self, {QStringLiteral("--part"), QStringLiteral("camera-state"),
                                                  QStringLiteral("--input"), QString::number(size / 4),
                                                  QStringLiteral("--output"), statePath}, log);
                    if (!made.ok || made.exitCode != 0 || !held.start(statePath, QString(), &error)) {
                        // A child that could not be waited for has exit code -1, so its own
                        // message is chosen as well. With exit code 0 the failure lies in start(),
                        // which has filled error.
                        failed.error = made.exitCode != 0 ? made.error : error;
                        return failed;
                    }
                }
                if (!backup)
                    return spawn(tool, {command, QStringLiteral("--camera"), held.address(), QStringLiteral("--output"),
                                        work.filePath(QStringLiteral("captured.xml"))}, log);
                // Each run finds the camera's last commit with one window named otherwise: it
                // captures, compares the two versions object by object and commits.
                const QString into = work.filePath(QStringLiteral("backups-%1").arg(size));
                const QString inventory = work.filePath(QStringLiteral("backup-%1.ini").arg(size));
                // Done once for each size: create the repository, let the tool make a first
                // backup, rename one object in it, commit that and remember the commit. Every
                // measured run starts from there.
                if (!earlierVersion.contains(size)) {
                    QDir(into).removeRecursively();
                    const QString file = QDir(into).filePath(QStringLiteral("camera.xml"));
                    QByteArray text;
                    QByteArray head;
                    // The inventory gives the camera the name "camera", and its backup is expected
                    // as camera.xml. The address written here stays valid because the camera keeps
                    // running for the whole row.
                    if (!QDir().mkpath(into) || !git(into, {QStringLiteral("init"), QStringLiteral("--quiet")})
                        || !writeFile(inventory, QStringLiteral("camera %1\n").arg(held.address()).toUtf8())) {
                        failed.error = QStringLiteral("no repository for the backup");
                        return failed;
                    }
                    const Run first = spawn(tool, {command, QStringLiteral("--inventory"), inventory, QStringLiteral("--into"), into}, log);
                    QFile written(file);
                    // A tool that reports success but leaves no readable file is a failure too. It
                    // has no message of its own then, so one is supplied.
                    if (first.exitCode != 0 || !written.open(QIODevice::ReadOnly)) {
                        failed.error = first.error.isEmpty() ? QStringLiteral("the first backup wrote no file") : first.error;
                        return failed;
                    }
                    text = written.readAll();
                    written.close();
                    const QByteArray name = "<Parameter name=\"Name\">";
                    // Only the first Name in the file is changed, a value of "door" becoming
                    // "earlier-door", so the comparison has exactly one altered object to find.
                    const qsizetype at = text.indexOf(name);
                    // The order matters: the position is checked before the insert uses it, the
                    // file is written before the commit, and HEAD is read after it. "commit -a"
                    // takes only files git already tracks, so this relies on the first backup
                    // having added camera.xml.
                    if (at < 0 || !writeFile(file, text.insert(at + name.size(), "earlier-"))
                        || !git(into, {QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-a"), QStringLiteral("-m"),
                                       QStringLiteral("earlier")})
                        || !git(into, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, &head)) {
                        failed.error = QStringLiteral("no earlier version for the backup");
                        return failed;
                    }
                    // The output of rev-parse ends in a newline, which has to go before the hash
                    // can serve as an argument.
                    earlierVersion.insert(size, QString::fromLatin1(head.trimmed()));
                }
                // Throws away the commit and the file of the run before. Without this the second
                // run would find the camera unchanged since the last backup, and it would measure
                // a different, shorter job.
                if (!git(into, {QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--hard"), earlierVersion.value(size)})) {
                    failed.error = QStringLiteral("the earlier version cannot be checked out");
                    return failed;
                }
                return spawn(tool, {command, QStringLiteral("--inventory"), inventory, QStringLiteral("--into"), into}, log);
            }
            // A held camera differs by size, since its objects have to match the file's. The
            // nearly empty one is the same for both sizes.
            BenchCamera &target = populated ? (size == large ? largeCamera : smallCamera) : camera;
            // Plan and diff only read, so their held camera is started once. An apply alters it,
            // so there the camera starts again from its state before each run.
            if (populated && (changes || target.address().isEmpty())) {
                const QString statePath = work.filePath(QStringLiteral("held-%1.json").arg(size));
                // Made once for each size and kept in the work folder, so the other "-held" rows
                // find it there.
                if (!QFile::exists(statePath)) {
                    const Run made = spawn(self, {QStringLiteral("--part"), QStringLiteral("held-state"),
                                                  QStringLiteral("--input"), QString::number(size),
                                                  QStringLiteral("--output"), statePath}, log);
                    if (!made.ok || made.exitCode != 0) {
                        failed.error = made.error;
                        return failed;
                    }
                }
                // A running process cannot be started a second time, so the old camera has to end
                // first. On a camera that was not started, stop() returns at once.
                target.stop();
                if (!target.start(statePath, QString(), &error)) {
                    failed.error = error;
                    return failed;
                }
            }
            // A replay or an apply changes the camera, so each of its runs gets a fresh one.
            if (!populated && command != QLatin1String("show") && (changes || camera.address().isEmpty())) {
                // For plan and diff this happens on the first run only, and the camera's address
                // stays set for the rest; show needs no camera at all.
                camera.stop();
                if (!camera.start(state, QString(), &error)) {
                    failed.error = error;
                    return failed;
                }
            }
            // Capture and backup have returned above, so the last branch below is left to plan and
            // diff. The large file is written by fileOf() at the latest here, before the child's
            // clock starts.
            QStringList arguments = {command};
            if (command == QLatin1String("replay"))
                arguments += {QStringLiteral("--camera"), target.address(), QStringLiteral("--yes"), fileOf(size)};
            else if (command == QLatin1String("apply"))
                arguments += {fileOf(size), QStringLiteral("--camera"), target.address(), QStringLiteral("--backup"),
                              work.filePath(QStringLiteral("backup.xml"))};
            else if (command == QLatin1String("show"))
                arguments += fileOf(size);
            else
                arguments += {fileOf(size), QStringLiteral("--camera"), target.address()};
            return spawn(tool, arguments, log);
        };
        for (int i = 0; i < runs; ++i) {
            // The large run goes first and the small one follows at once, so that the two halves
            // of a pair meet the same conditions.
            const Run a = toolRun(large);
            const Run b = toolRun(small);
            // Both conditions are needed: the child has to have been waited for, and its status
            // has to be one that the command may end with.
            record(row, a, b, a.ok && accepted(command, a.exitCode), b.ok && accepted(command, b.exitCode));
            if (!row.errors.isEmpty())
                break;
        }
        camera.stop();
        largeCamera.stop();
        smallCamera.stop();
        std::fprintf(stderr, "%s done\n", qPrintable(row.name));
        rows.append(row);
    }

    // A request's cost: the library's two ways to send one against the bare manager, on a
    // camera that answers at once and on one that takes 20 ms, with a Digest login.
    if (families.contains(QStringLiteral("request"))) {
        // One speed of camera: its delay for each answer, how many requests a run sends, and the
        // highest accepted ratio.
        struct Pace {
            int delayMs;
            int count;
            double target;
        };
        // At no delay the library's own work weighs most, so 10 % over the baseline is allowed.
        // With 20 ms of waiting in the requests of both sides that work nearly disappears in the
        // ratio, so the limit is 2 %, and fewer requests keep the run short.
        const Pace paces[] = {{0, quick ? 40 : 2000, 1.1}, {20, quick ? 8 : 100, 1.02}};
        for (const Pace &pace : paces) {
            BenchCamera camera(cameraProgram);
            // The login has to be set before start(), which passes it to the camera. The request
            // parts use the same constants on their side.
            camera.setLogin(QStringLiteral("digest"), QLatin1String(RequestCost::User), QLatin1String(RequestCost::Password));
            QString error;
            const bool started = camera.start(state, QString(), &error, pace.delayMs);
            // Both paths have the same baseline, but it is measured again for each of them, so
            // that every run of A has a neighbouring run of B.
            for (const char *path : {"job", "handler"}) {
                const QString part = QLatin1String("request-") + QLatin1String(path);
                Row row(QStringLiteral("request-%1 %2 @%3ms").arg(QLatin1String(path)).arg(pace.count).arg(pace.delayMs),
                        QLatin1String(path) == QLatin1String("job") ? QStringLiteral("Camera capture jobs")
                                                                    : QStringLiteral("HTTPRequestHandler::sendRequest"),
                        QStringLiteral("bare QNetworkAccessManager loop"));
                row.target = pace.target;
                row.targetText = QStringLiteral("within %1x").arg(pace.target, 0, 'f', 2);
                // A camera that did not start still yields a row for each path, so the table shows
                // the failure instead of leaving the rows out.
                if (!started) {
                    row.errors.append(error);
                    allRan = false;
                    rows.append(row);
                    continue;
                }
                const QStringList common = {QStringLiteral("--address"), camera.address(), QStringLiteral("--count"),
                                            QString::number(pace.count)};
                for (int i = 0; i < runs; ++i) {
                    const Run a = spawn(self, QStringList{QStringLiteral("--part"), part} + common, log);
                    const Run b = spawn(self, QStringList{QStringLiteral("--part"), QStringLiteral("request-qnam")} + common, log);
                    record(row, a, b, a.ok && a.exitCode == 0, b.ok && b.exitCode == 0);
                    if (!row.errors.isEmpty())
                        break;
                }
                std::fprintf(stderr, "%s done\n", qPrintable(row.name));
                rows.append(row);
            }
        }
    }

    // A row of a camera with @p fault: its parts @p part "-job" and @p part "-qnam" run
    // against it side by side.
    const auto listingRun = [&](const QString &name, const QString &fault, const QString &part, const QString &aLabel,
                                const QString &bLabel) {
        BenchCamera camera(cameraProgram);
        // Has to come before start(), which turns the fault into an argument of the camera.
        camera.setFaults({fault});
        QString error;
        // The target stays 0, so the time of these rows is shown but not judged. What is judged is
        // their peak memory, in the table loop.
        Row row(name, aLabel, bLabel);
        if (!camera.start(state, QString(), &error)) {
            row.errors.append(error);
            allRan = false;
        } else {
            const QStringList common = {QStringLiteral("--address"), camera.address()};
            for (int i = 0; i < runs; ++i) {
                const Run a = spawn(self, QStringList{QStringLiteral("--part"), part + QStringLiteral("-job")} + common, log);
                const Run b = spawn(self, QStringList{QStringLiteral("--part"), part + QStringLiteral("-qnam")} + common, log);
                record(row, a, b, a.ok && a.exitCode == 0, b.ok && b.exitCode == 0);
                if (!row.errors.isEmpty())
                    break;
            }
        }
        std::fprintf(stderr, "%s done\n", qPrintable(row.name));
        rows.append(row);
    };

    // A long listing's memory: a camera whose Motion group lists 100 MB (2.5 million
    // one-line windows), captured by a job, against the same lists read and dropped.
    constexpr double ListingPeakTargetMb = 250;
    // The quick size of 1 MB only shows that the row works; the memory limit is not applied to it.
    const qint64 listingBytes = quick ? 1000000 : 100000000;
    // Also the key by which the table loop finds this row, so the name is built in one place. The
    // full size gives "listing 100 MB".
    const QString listingRow = QStringLiteral("listing %1 MB").arg(listingBytes / 1000000);
    if (families.contains(QStringLiteral("listing")))
        listingRun(listingRow, QStringLiteral("action=list&group=Motion=huge:%1").arg(listingBytes), QStringLiteral("listing"),
                   QStringLiteral("Camera capture job"), QStringLiteral("bare QNetworkAccessManager, lists dropped"));

    // An endless listing: a capture job ends at the 512 MiB bound with its error, within
    // memory (twice the bound and 100 MiB at most), against a bare manager reading as far.
    constexpr double EndlessPeakTargetMb = 1124;
    // The table loop applies the endless limit to the row of this name. The limit is 2 x 512 + 100
    // = 1124 MB.
    const QString endlessRow = QStringLiteral("endless listing");
    if (families.contains(QStringLiteral("endless")))
        listingRun(endlessRow, QStringLiteral("action=list&group=Motion=endless"), QStringLiteral("endless"),
                   QStringLiteral("Camera capture job, ends at 512 MiB"),
                   QStringLiteral("bare QNetworkAccessManager, 512 MiB read and dropped"));

    // The peak memory of any tool command on the large file.
    constexpr double PeakTargetMb = 250;
    QJsonArray rowsJson;
    QStringList table = {QStringLiteral("| row | A | A s, median (min-max) | B | B s, median (min-max) | A/B per pair | "
                                        "peak MB A / B (median) | target |"),
                         QStringLiteral("| :--- | :--- | ---: | :--- | ---: | ---: | ---: | :--- |")};
    for (const Row &row : std::as_const(rows)) {
        // The row's own values come first; the verdicts on peak memory are added to the same
        // object below, since they depend on which row it is.
        QJsonObject json = row.toJson();
        QStringList targets;
        if (json.contains(QStringLiteral("target_met")))
            targets.append(row.targetText + (json.value(QStringLiteral("target_met")).toBool() ? QStringLiteral(" met")
                                                                                               : QStringLiteral(" MISSED")));
        if (row.name == endlessRow && !row.aPeak.empty()) {
            // The highest peak of all runs counts here, not the median shown in the table, so a
            // single run above the limit misses the target.
            const double peak = *std::max_element(row.aPeak.begin(), row.aPeak.end());
            json.insert(QStringLiteral("peak_target_met"), peak <= EndlessPeakTargetMb);
            targets.append(QStringLiteral("peak <= %1 MB%2").arg(EndlessPeakTargetMb).arg(peak <= EndlessPeakTargetMb ? QStringLiteral(" met")
                                                                                                                      : QStringLiteral(" MISSED")));
        }
        if (row.name == listingRow && !row.aPeak.empty() && !quick) {
            const double peak = *std::max_element(row.aPeak.begin(), row.aPeak.end());
            json.insert(QStringLiteral("peak_target_met"), peak <= ListingPeakTargetMb);
            targets.append(QStringLiteral("peak <= %1 MB%2").arg(ListingPeakTargetMb).arg(peak <= ListingPeakTargetMb ? QStringLiteral(" met")
                                                                                                                      : QStringLiteral(" MISSED")));
        }
        // Tool rows are recognised by their label. The comparison is case-sensitive, so
        // "Kestrune::setConfig" does not match; a tool row labelled otherwise would lose its
        // memory check.
        const bool toolRow = row.aLabel.startsWith(QLatin1String("kestrune "));
        // The limit is meant for the full size of 100000 objects, so a quick run with 1000 is not
        // judged. aPeak belongs to the large file, as that is side A.
        if (toolRow && !row.aPeak.empty() && large >= 100000) {
            const double peak = *std::max_element(row.aPeak.begin(), row.aPeak.end());
            json.insert(QStringLiteral("peak_target_met"), peak <= PeakTargetMb);
            targets.append(QStringLiteral("peak <= %1 MB%2").arg(PeakTargetMb).arg(peak <= PeakTargetMb ? QStringLiteral(" met")
                                                                                                        : QStringLiteral(" MISSED")));
        }
        // simplified() folds line breaks into spaces, since a line break would end the table row,
        // and 200 characters keep a long message from swamping it.
        if (!row.errors.isEmpty())
            targets.append(QStringLiteral("FAILED: ") + row.errors.join(QStringLiteral("; ")).simplified().left(200));
        rowsJson.append(json);
        // The first arg() fills %1 to %6 in one step, so a percent sign inside a label is not
        // taken for a placeholder. The later ones each fill the lowest number left: %7, %8 and
        // then %9.
        table.append(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 / %8 | %9 |")
                         .arg(row.name, row.aLabel, seconds(spreadOf(row.a)), row.bLabel, seconds(spreadOf(row.b)),
                              times(spreadOf(row.ratio)))
                         .arg(spreadOf(row.aPeak).median, 0, 'f', 1)
                         .arg(spreadOf(row.bPeak).median, 0, 'f', 1)
                         .arg(targets.join(QStringLiteral(", "))));
    }
    const QString notes = QStringLiteral(
        "Each side of a row ran %1 times, A and B in turn, every run a process of its own. Load and save times are the "
        "part's own work, measured inside its process; tool times are whole processes, start-up included. A/B is taken "
        "pair by pair. Peak memory is each child's maximum resident set as the kernel accounts it. Files hold "
        "objects of four kinds in equal numbers, every action referring to its event server; the camera of a plan, "
        "diff, replay or apply holds only its image settings, that of a capture or backup as many objects as the file. "
        "A backup run finds the camera's last commit with one window named otherwise, compares and commits.").arg(runs);
    // The same text goes to standard output and, under a heading, into the markdown file.
    const QString text = table.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + notes + QLatin1Char('\n');
    std::fputs(qPrintable(text), stdout);
    if (parser.isSet(jsonOption)) {
        const QJsonObject report{{QStringLiteral("quick"), quick},
                                 {QStringLiteral("runs"), runs},
                                 {QStringLiteral("qt"), QString::fromLatin1(qVersion())},
                                 {QStringLiteral("notes"), notes},
                                 {QStringLiteral("rows"), rowsJson}};
        // A report that was asked for and cannot be written fails the run, even when every
        // measurement succeeded. The table has already been printed by then, so the results are
        // not lost.
        if (!writeFile(parser.value(jsonOption), QJsonDocument(report).toJson(QJsonDocument::Indented)))
            return 1;
    }
    if (parser.isSet(markdownOption)
        && !writeFile(parser.value(markdownOption), ("# Faithful paths\n\n" + text).toUtf8()))
        return 1;
    // Timing never fails the run; a run that failed does.
    return allRan ? 0 : 1;
}
