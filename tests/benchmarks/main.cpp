// kestrune-bench: measures capture, reset, replay, load and save against their bare
// baselines. The parent runs every part of every row in a child process of this same
// binary (--row NAME --part PART), so each part's peak memory is its own.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#include "parts.h"
#include "report.h"
#include "workload.h"

namespace {

// Filled in main() with the handler that dropDebug replaces, so that warnings and errors still
// come out the usual way.
QtMessageHandler defaultHandler = nullptr;

// Debug lines cost time per request and say nothing here; a host would drop them too.
void dropDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Everything but debug lines goes on unchanged to the handler that was there before.
    if (type != QtDebugMsg)
        defaultHandler(type, context, message);
}

// Marks the one stdout line that carries a part's result. runPart skips every line without it, so
// other output on stdout does no harm.
const char ResultPrefix[] = "RESULT ";

// The child's side of the exchange with runPart. The exit code repeats result.ok, but the parent
// takes its verdict from the JSON and looks at the exit code only when that line is missing.
int runChild(const Workload::Row &row, const QString &part, const Parts::Options &options)
{
    const Parts::Result result = Parts::run(row, part, options);
    // The JSON must be compact: the parent splits the output at line breaks, and an indented
    // document would be cut after its first line.
    std::printf("%s%s\n", ResultPrefix, QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return result.ok ? 0 : 1;
}

// The parent's side: starts this same program for one part and waits for it. Whatever goes wrong
// comes back as a Result with ok false and a text, so the caller needs no second way to learn of
// errors.
Parts::Result runPart(const Workload::Row &row, const QString &part, const QStringList &common)
{
    QProcess child;
    // The child's stderr goes straight to ours, while its stdout stays captured for the search
    // below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--row"), row.name, QStringLiteral("--part"), part} + common);
    // Prepared ahead for the two ways out that have no result from the child: it did not start, or
    // it printed no result line.
    Parts::Result failed;
    failed.ok = false;
    if (!child.waitForStarted(10000)) {
        failed.error = child.errorString();
        return failed;
    }
    // No time limit, since a large row may run for long. QProcess goes on reading the child's
    // stdout while it waits, so a full pipe cannot block the child.
    child.waitForFinished(-1);
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    // The first marked line counts. A child that failed but still printed its result keeps its own
    // error text here.
    for (const QByteArray &line : lines) {
        if (line.startsWith(ResultPrefix))
            return Parts::Result::fromJson(QJsonDocument::fromJson(line.mid(int(qstrlen(ResultPrefix)))).object());
    }
    // Reached when the child crashed or gave up before runChild, for instance with exit code 2 for
    // an unknown row.
    failed.error = QStringLiteral("the part printed no result (exit code %1)").arg(child.exitCode());
    return failed;
}

// QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write leaves
// an earlier report as it was.
bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) >= 0 && file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrune-bench"));
    // The call returns the handler it replaces, and dropDebug passes messages on to that one.
    defaultHandler = qInstallMessageHandler(dropDebug);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures Kestrune's capture, reset, replay, load and save against a bare QNetworkAccessManager loop, "
        "one curl process and plain QDomDocument, on a simulated camera over loopback."));
    parser.addHelpOption();
    const QCommandLineOption quickOption(QStringLiteral("quick"), QStringLiteral("Small sizes, for a smoke run."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Write the results as JSON to FILE."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption markdownOption(QStringLiteral("markdown"),
                                            QStringLiteral("Write the results as a markdown table to FILE."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption rowsOption(QStringLiteral("rows"),
                                        QStringLiteral("Only these rows, comma-separated (such as capture-100,load-1000)."),
                                        QStringLiteral("NAMES"));
    const QCommandLineOption replayKindOption(QStringLiteral("replay-kind"),
                                              QStringLiteral("Objects of the replay files: image (one update each) "
                                                             "or motion (one add each)."),
                                              QStringLiteral("KIND"), QStringLiteral("motion"));
    const QCommandLineOption cameraOption(QStringLiteral("camera"), QStringLiteral("The simulated camera program."),
                                          QStringLiteral("PROGRAM"), QStringLiteral(KESTRUNE_CAMERA_BIN));
    const QCommandLineOption curlOption(QStringLiteral("curl"), QStringLiteral("The curl program."),
                                        QStringLiteral("PROGRAM"), QStringLiteral("curl"));
    const QCommandLineOption workOption(QStringLiteral("work"),
                                        QStringLiteral("Keep the generated files in DIR (default: a temporary directory)."),
                                        QStringLiteral("DIR"));
    // This option and the two after it are what the parent passes to its children. The presence of
    // --row is what turns a process into a child.
    const QCommandLineOption rowOption(QStringLiteral("row"), QStringLiteral("Internal: run one part of this row."),
                                       QStringLiteral("NAME"));
    const QCommandLineOption partOption(QStringLiteral("part"), QStringLiteral("Internal: the part to run."),
                                        QStringLiteral("PART"));
    const QCommandLineOption repetitionsOption(QStringLiteral("repetitions"),
                                               QStringLiteral("Internal: how often the part runs."), QStringLiteral("N"));
    parser.addOptions({quickOption, jsonOption, markdownOption, rowsOption, replayKindOption, cameraOption, curlOption,
                       workOption, rowOption, partOption, repetitionsOption});
    // Ends the program by itself on --help or an unknown option, so the code below sees only
    // options that were declared above.
    parser.process(app);

    Parts::Options options;
    // Checked before the parent and child paths part, since both need it. Exit code 2 stands for
    // bad arguments or a failed setup, 1 for a failed measurement or an unwritten report.
    if (!Workload::parseReplayKind(parser.value(replayKindOption), &options.replayKind)) {
        std::fprintf(stderr, "kestrune-bench: --replay-kind is image or motion\n");
        return 2;
    }
    options.cameraProgram = parser.value(cameraOption);
    options.curlProgram = parser.value(curlOption);

    // Child mode. It returns before the temporary directory below is made, so a child works only
    // in the directory its parent names.
    if (parser.isSet(rowOption)) {
        const auto row = Workload::findRow(parser.value(rowOption));
        // --work is required because the parts hand files to each other there: the urls part
        // writes the request list that the other network parts read.
        if (!row || !parser.isSet(workOption)) {
            std::fprintf(stderr, "kestrune-bench: --row needs a known row name and --work\n");
            return 2;
        }
        options.workDir = parser.value(workOption);
        // Without --repetitions the value is empty and toInt() gives 0, which Parts takes as "use
        // the row's own count".
        options.repetitions = parser.value(repetitionsOption).toInt();
        return runChild(*row, parser.value(partOption), options);
    }

    const bool quick = parser.isSet(quickOption);
    QList<Workload::Row> rows = Workload::rows(quick);
    if (parser.isSet(rowsOption)) {
        rows.clear();
        // The rows run in the order given, and a name given twice runs twice. Blanks around a name
        // are dropped, so "capture-100, load-1000" works too.
        for (const QString &name : parser.value(rowsOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const auto row = Workload::findRow(name.trimmed());
            if (!row) {
                std::fprintf(stderr, "kestrune-bench: unknown row '%s'\n", qPrintable(name));
                return 2;
            }
            rows.append(*row);
        }
    }

    // Must live until the end of main(): its destructor removes the directory, and the children
    // read and write there.
    QTemporaryDir temporary(QDir::temp().filePath(QStringLiteral("kestrune-bench-XXXXXX")));
    options.workDir = parser.isSet(workOption) ? parser.value(workOption) : temporary.path();
    if (!QDir().mkpath(options.workDir)) {
        std::fprintf(stderr, "kestrune-bench: cannot make %s\n", qPrintable(options.workDir));
        return 2;
    }

    Report::Context context;
    context.quick = quick;
    context.replayKind = Workload::replayKindName(options.replayKind);
    // isExecutable() covers a path to the program, findExecutable() a bare name such as "curl"
    // that has to be looked up in PATH.
    const bool haveCamera = QFileInfo(options.cameraProgram).isExecutable()
        || !QStandardPaths::findExecutable(options.cameraProgram).isEmpty();
    const bool haveCurl = QFileInfo(options.curlProgram).isExecutable()
        || !QStandardPaths::findExecutable(options.curlProgram).isEmpty();
    if (!haveCamera)
        context.notes.append(QStringLiteral("No simulated camera at %1: capture, reset and replay were skipped.").arg(options.cameraProgram));
    if (!haveCurl)
        context.notes.append(QStringLiteral("No curl: its baseline was skipped."));

    // Given to each child, so that all parts agree on directory, programs and replay kind. The
    // kind travels as the name that parseReplayKind reads back.
    const QStringList common = {QStringLiteral("--work"), options.workDir, QStringLiteral("--camera"), options.cameraProgram,
                                QStringLiteral("--curl"), options.curlProgram, QStringLiteral("--replay-kind"),
                                context.replayKind};
    QList<Report::RowResult> results;
    bool allRan = true;
    for (const Workload::Row &row : std::as_const(rows)) {
        // Load and save rows need no camera and still run without one.
        if (Workload::isNetworkFamily(row.family) && !haveCamera)
            continue;
        Report::RowResult result{row, {}};
        // Progress goes to stderr, so that stdout holds nothing but the final table.
        auto print = [&row](const QString &part, const Parts::Result &partResult) {
            std::fprintf(stderr, "%-18s %-8s %s\n", qPrintable(row.name), qPrintable(part),
                         partResult.ok ? qPrintable(QStringLiteral("%1 s, %2 units, %3 failed, peak %4 MB, %5 runs")
                                                        .arg(partResult.seconds, 0, 'f', 4)
                                                        .arg(partResult.requests)
                                                        .arg(partResult.failures)
                                                        .arg(partResult.peakRssKb / 1024.0, 0, 'f', 1)
                                                        .arg(partResult.repetitions))
                                       : qPrintable(QStringLiteral("FAILED: ") + partResult.error));
        };
        // The urls part is taken out of the list because it runs once and untimed, and before the
        // others, which read the request list it writes.
        QStringList timed = Parts::partsOf(row.family);
        if (timed.removeOne(QStringLiteral("urls"))) {
            const Parts::Result urls = runPart(row, QStringLiteral("urls"), common);
            print(QStringLiteral("urls"), urls);
            result.parts.insert(QStringLiteral("urls"), urls);
            allRan = allRan && urls.ok;
            // Without the request list there is nothing for the other parts to send.
            if (!urls.ok) {
                // The row still goes into the report, with the failed urls part as its only entry.
                results.append(result);
                continue;
            }
        }
        if (!haveCurl)
            timed.removeOne(QStringLiteral("curl"));
        // The library and its baselines take turns, one run each, so that a change in the
        // machine's load meets them all alike; the median of at least five runs counts,
        // with the fastest and the slowest beside it.
        const QStringList once = common + QStringList{QStringLiteral("--repetitions"), QStringLiteral("1")};
        // Holds the seconds of successful runs only, per part and in the order they ran.
        QMap<QString, QList<double>> times;
        // A load row of size 1000 without delay gets 9 rounds. A capture of size 10000 would get 1
        // by repetitionsFor and is raised to 5 here.
        for (int repetition = 0; repetition < qMax(5, Parts::repetitionsFor(row)); ++repetition) {
            for (const QString &part : std::as_const(timed)) {
                const Parts::Result run = runPart(row, part, once);
                if (run.ok)
                    times[part].append(run.seconds);
                // The first run is stored whole, with its extra values. Later successful runs add
                // only to the sums and the peak.
                if (!result.parts.contains(part)) {
                    result.parts.insert(part, run);
                    continue;
                }
                // The sums are worked out before a failed run may overwrite merged, and put back
                // after. Two runs with peaks of 80000 and 90000 KB leave 2 repetitions and a peak
                // of 90000.
                Parts::Result &merged = result.parts[part];
                const int runs = merged.repetitions + run.repetitions;
                const qint64 failures = merged.failures + run.failures;
                const qint64 peak = qMax(merged.peakRssKb, run.peakRssKb);
                // A failed run replaces the entry, and no later run sets ok back to true, so one
                // failure marks the whole part as failed.
                if (!run.ok)
                    merged = run;
                merged.repetitions = runs;
                merged.failures = failures;
                merged.peakRssKb = peak;
            }
        }
        for (const QString &part : std::as_const(timed)) {
            Parts::Result &merged = result.parts[part];
            // A failed part gets no median, even if some of its runs succeeded.
            if (merged.ok)
                Parts::takeMedian(&merged, times.value(part));
        }
        for (const QString &part : std::as_const(timed)) {
            const Parts::Result &partResult = result.parts.value(part);
            print(part, partResult);
            // A part that ran to its end but had failed requests also makes the exit code 1.
            allRan = allRan && partResult.ok && partResult.failures == 0;
        }
        results.append(result);
    }

    // The table, the JSON file and the markdown file all come from this one object, so they show
    // the same numbers.
    const QJsonObject report = Report::build(results, context);
    std::fputs(qPrintable(Report::table(report)), stdout);
    // The reports are written even when parts failed, so that the failures can be read there.
    if (parser.isSet(jsonOption) && !writeFile(parser.value(jsonOption), QJsonDocument(report).toJson(QJsonDocument::Indented))) {
        std::fprintf(stderr, "kestrune-bench: cannot write %s\n", qPrintable(parser.value(jsonOption)));
        return 1;
    }
    if (parser.isSet(markdownOption) && !writeFile(parser.value(markdownOption), Report::markdown(report).toUtf8())) {
        std::fprintf(stderr, "kestrune-bench: cannot write %s\n", qPrintable(parser.value(markdownOption)));
        return 1;
    }
    // Timing never fails the run; a part that did not run, or failed requests, do.
    return allRan ? 0 : 1;
}
