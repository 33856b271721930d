// kestrune-bench-fleet: how much --jobs shortens a run over an inventory. It starts
// simulated cameras that answer every request after a fixed delay, as cameras on a
// network do, and times `kestrune capture` and `kestrune replay` over all of them, one
// camera at a time and several at a time.
//
// The target rows (not with --quick) time, several runs each, the tool and, with
// --baseline-tool, an earlier build of it in turn: a capture of 64 cameras with
// --jobs 64 against the capture of one camera (the ideal), and a backup of 1,000
// cameras (names sharing the camera processes' addresses) with --jobs 64, with the
// peak memory the kernel accounts to the tool's process (wait4). Beside them runs the
// floor: a bare client of this program's own, one QNetworkAccessManager sending each
// camera the requests a capture sends (read from a camera's log), one after another,
// reading each body and nothing else, for one camera and for the whole fleet.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "childrun.h"

namespace {

// A running simulated camera. The pointer makes the struct movable, so it can sit in a vector. The
// address stays empty until startCamera has read it from the camera's output. Destroying the
// QProcess kills a camera that is still running, so an early return leaves none behind.
struct Camera {
    std::unique_ptr<QProcess> process;
    QString address;
};

// Starts one camera and waits until it reports its address. Port 0 lets each camera take a free
// port, so the address is known only from the line the camera prints. On failure it returns false
// with *error set, and camera->process is still set, so the caller can stop whatever was started.
bool startCamera(const QString &program, const QString &state, int delayMs, Camera *camera, QString *error,
                 const QStringList &more = {})
{
    camera->process = std::make_unique<QProcess>();
    QStringList arguments = QStringList {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--exit-after"),
                                         QStringLiteral("900"), QStringLiteral("--state"), state}
        + more;
    // With a delay of 20 the argument becomes param.cgi=delay:20. A delay of 0 adds no fault at
    // all, which is how capturePaths gets a camera that answers at once.
    if (delayMs > 0)
        arguments += {QStringLiteral("--fault"), QStringLiteral("param.cgi=delay:%1").arg(delayMs)};
    // The camera's error output goes straight to this program's own, while its standard output
    // stays in the pipe, where the loop below looks for the address.
    camera->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera->process->start(program, arguments);
    if (!camera->process->waitForStarted(10000)) {
        *error = camera->process->errorString();
        return false;
    }
    // One deadline covers the whole wait, however many other lines the camera prints first.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Buffered lines are taken before waiting, because waitForReadyRead reports only new data
        // and would sit out the deadline on a line that had already arrived. The wait is at least
        // 1 ms, as the time may run out between the loop's check and this one. A false return, on
        // timeout or when the camera exits, ends the loop.
        if (!camera->process->canReadLine() && !camera->process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        const QByteArray line = camera->process->readLine().trimmed();
        if (line.startsWith("Listening on ")) {
            camera->address = QString::fromLatin1(line.mid(int(qstrlen("Listening on "))));
            return true;
        }
    }
    *error = QStringLiteral("the camera did not start listening");
    return false;
}

// Result of one runTool call. The seconds are also set when the tool ran to its end with a
// failure, and stay 0 when it did not finish.
struct Timing {
    bool ok = false;
    double seconds = 0;
    QString error;
};

// Times one run of the tool by the wall clock, process start included, and reads its JSON report
// afterwards for the error text. Used for the --jobs table; the target rows go through spawn,
// which also yields memory and CPU time.
Timing runTool(const QString &tool, const QStringList &arguments)
{
    Timing timing;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(tool, arguments);
    // The tool sees end of input at once, so a read from standard input cannot hold up the run.
    process.closeWriteChannel();
    // Ten seconds to start and ten minutes to finish. The timer is read only after this, so a run
    // that was given up has no time.
    if (!process.waitForStarted(10000) || !process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished(5000);
        timing.error = QStringLiteral("did not run to the end");
        return timing;
    }
    timing.seconds = timer.nsecsElapsed() / 1e9;
    // The arguments from main include --json, so standard output should be one JSON object. Output
    // that does not parse gives an empty object, and the message below then says 0 of 0 cameras.
    const QJsonObject report = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    // The exit status is tested as well because the exit code means nothing after a crash.
    timing.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!timing.ok)
        timing.error = QStringLiteral("exit status %1, %2 of %3 cameras failed")
                           .arg(process.exitCode())
                           .arg(report.value(QStringLiteral("summary")).toObject().value(QStringLiteral("failed")).toInt())
                           .arg(report.value(QStringLiteral("summary")).toObject().value(QStringLiteral("cameras")).toInt());
    return timing;
}

// One run of the tool, with the peak memory of the largest process of the run (the tool,
// or one of the processes it waited for).
struct Measured {
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
    double cpuSeconds = 0;
    QString error;
};

// Runs a program through runChild and turns the result into a Measured. A child that could not be
// waited for passes on runChild's own error; one that exited with another status than 0 is
// described by its status and the end of the log. The figures are copied in either case.
Measured spawn(const QString &program, const QStringList &arguments, const QString &logPath)
{
    Measured run;
    const ChildRun child = runChild(program, arguments, logPath);
    run.seconds = child.seconds;
    run.peakMb = child.peakMb;
    run.cpuSeconds = child.cpuSeconds;
    run.ok = child.waited && child.exitCode == 0;
    if (!child.waited) {
        run.error = child.error;
    } else if (!run.ok) {
        QFile file(logPath);
        // Only the last 300 bytes of the log are quoted, since the reason for a failure tends to
        // come last. A log that cannot be opened leaves that part of the message empty.
        run.error = QStringLiteral("exit status %1: %2")
                        .arg(child.exitCode)
                        .arg(QString::fromLocal8Bit(file.open(QIODevice::ReadOnly) ? file.readAll().right(300) : QByteArray()).trimmed());
    }
    return run;
}

QString shown(const Spread &spread, int precision, const QString &unit = QString())
{
    return QStringLiteral("%1%4 (%2-%3)")
        .arg(spread.median, 0, 'f', precision)
        .arg(spread.min, 0, 'f', precision)
        .arg(spread.max, 0, 'f', precision)
        .arg(unit);
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an earlier file of that name as it was.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) >= 0 && file.commit();
}

// The bare client: every camera of @p inventoryPath gets @p paths in turn, all cameras at
// once, on one network manager. Exit status 0 when every answer was 200.
int runBareClient(const QString &inventoryPath, const QString &pathsPath)
{
    QFile inventory(inventoryPath);
    QFile pathList(pathsPath);
    // Status 2 means there was nothing to run: a file that cannot be opened or, below, one without
    // usable lines. Status 1 is kept for answers other than 200.
    if (!inventory.open(QIODevice::ReadOnly) || !pathList.open(QIODevice::ReadOnly))
        return 2;
    QList<QByteArray> paths = pathList.readAll().split('\n');
    // Each path ends with a newline, so the split leaves an empty last entry, which would
    // otherwise be requested as one more path.
    paths.removeAll(QByteArray());
    // One camera's progress. next is the index of the path being requested, so a camera has at
    // most one request under way.
    struct Target {
        QString address;
        qsizetype next = 0;
    };
    // Must be filled completely before the first send: the callbacks hold pointers to the
    // elements, and a growing vector would move them.
    std::vector<Target> targets;
    for (const QByteArray &line : inventory.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A usable line is a name and an address. Blank lines, such as the one after the last
        // newline, do not have two fields and drop out here.
        if (fields.size() == 2)
            targets.push_back({QString::fromLatin1(fields.at(1))});
    }
    // Without this the event loop would never end, since only the last answer of the last camera
    // calls exit.
    if (targets.empty() || paths.isEmpty())
        return 2;
    QNetworkAccessManager manager;
    // Counts cameras that still have paths to request, not requests.
    size_t left = targets.size();
    int failed = 0;
    // Sends a camera's current path and, from the finished handler, the next one, so each camera's
    // requests form a chain while the chains run side by side. It is a std::function because the
    // lambda has to call itself. What it captures by reference lives on this function's stack,
    // which exec below keeps in place until the end.
    std::function<void(Target *)> send = [&](Target *target) {
        const QUrl url(QStringLiteral("http://") + target->address + QString::fromLatin1(paths.at(target->next)));
        QNetworkReply *reply = manager.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, &manager, [&, reply, target] {
            reply->readAll();
            // A request that got no HTTP answer has no status attribute, which reads as 0 and
            // counts as failed. The camera still goes on to its next path, so one failure does not
            // stop the run.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                ++failed;
            // The reply is still emitting its signal here, so it may only be deleted later, from
            // the event loop.
            reply->deleteLater();
            // With 3 paths, next goes from 0 to 1 and 2, sending each time. At 3 the camera is
            // done and left drops by one; the camera that brings left to 0 ends the event loop
            // with the exit status.
            if (++target->next < paths.size())
                send(target);
            else if (--left == 0)
                QCoreApplication::exit(failed == 0 ? 0 : 1);
        });
    };
    // Starts one chain per camera. The answers are handled only once exec runs, so every first
    // request is queued before any handler can lower left.
    for (Target &target : targets)
        send(&target);
    return QCoreApplication::exec();
}

// The paths a capture of one camera sends, in order, as the camera logged them.
QByteArray capturePaths(const QString &tool, const QString &cameraProgram, const QString &state, const QString &work)
{
    const QString logPath = work + QStringLiteral("/camera.log");
    Camera camera;
    QString error;
    // An empty address stands for a camera that did not start; the capture is then skipped, but
    // the process is still stopped below.
    const QString address =
        startCamera(cameraProgram, state, 0, &camera, &error, {QStringLiteral("--log"), logPath}) ? camera.address : QString();
    QByteArray paths;
    if (!address.isEmpty()) {
        const QString inventory = work + QStringLiteral("/logged");
        writeFile(inventory, QStringLiteral("cam %1\n").arg(address).toUtf8());
        QProcess capture;
        capture.start(tool, {QStringLiteral("capture"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                             work + QStringLiteral("/logged-into"), QStringLiteral("--quiet")});
        capture.waitForFinished(60000);
        QFile log(logPath);
        if (capture.exitCode() == 0 && log.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : log.readAll().split('\n')) {
                if (!line.isEmpty())
                    paths += line.left(line.indexOf('\t')) + '\n';
            }
        }
    }
    // Reached on failure too, since startCamera sets the process before it can fail. The camera
    // gets five seconds to end by itself before it is killed.
    if (camera.process) {
        camera.process->terminate();
        if (!camera.process->waitForFinished(5000))
            camera.process->kill();
    }
    return paths;
}

} // namespace

// Starts the cameras once and uses them for everything that follows: the --jobs table, then the
// target rows with the floor, then the output, and only then stops them. The tool's runs never
// overlap, so none disturbs another's timing. Returns 2 for bad options and 1 when a camera did
// not start or a run failed.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times kestrune over an inventory of delayed simulated cameras, "
                                                    "one at a time and with --jobs."));
    parser.addHelpOption();
    const QCommandLineOption quickOption(QStringLiteral("quick"), QStringLiteral("8 cameras, --jobs 1 and 4, for a smoke run."));
    const QCommandLineOption camerasOption(QStringLiteral("cameras"), QStringLiteral("How many cameras (default 64)."),
                                           QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"), QStringLiteral("The --jobs values, comma-separated (default 1,4,16)."),
                                        QStringLiteral("LIST"), QStringLiteral("1,4,16"));
    const QCommandLineOption delayOption(QStringLiteral("delay"), QStringLiteral("Milliseconds each answer takes (default 20)."),
                                         QStringLiteral("MS"), QStringLiteral("20"));
    const QCommandLineOption toolOption(QStringLiteral("tool"), QStringLiteral("The kestrune program."), QStringLiteral("PROGRAM"),
                                        QStringLiteral(KESTRUNE_CLI_BIN));
    const QCommandLineOption cameraOption(QStringLiteral("camera"), QStringLiteral("The simulated camera program."),
                                          QStringLiteral("PROGRAM"), QStringLiteral(KESTRUNE_CAMERA_BIN));
    const QCommandLineOption stateOption(QStringLiteral("state"), QStringLiteral("The cameras' state file."), QStringLiteral("FILE"),
                                         QStringLiteral(KESTRUNE_BENCH_DATA "/camera-sample.json"));
    const QCommandLineOption replayOption(QStringLiteral("replay-file"), QStringLiteral("The file replayed onto every camera."),
                                          QStringLiteral("FILE"), QStringLiteral(KESTRUNE_BENCH_DATA "/replay-sample.xml"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Write the results as JSON to FILE."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption markdownOption(QStringLiteral("markdown"), QStringLiteral("Write the table to FILE."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each target row (default 5)."),
                                        QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption baselineOption(QStringLiteral("baseline-tool"),
                                            QStringLiteral("An earlier kestrune, run in turn with the tool in the target rows."),
                                            QStringLiteral("PROGRAM"));
    const QCommandLineOption backupOption(QStringLiteral("backup-cameras"),
                                          QStringLiteral("Cameras of the backup target row (default 1000)."), QStringLiteral("N"),
                                          QStringLiteral("1000"));
    // These two options are for the copies of this program that the bare lambda below starts.
    QCommandLineOption bareOption(QStringLiteral("bare-client"), QStringLiteral("Internal: be the bare client of INVENTORY."),
                                  QStringLiteral("INVENTORY"));
    bareOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption pathsOption(QStringLiteral("paths"), QStringLiteral("Internal: the bare client's request paths."),
                                   QStringLiteral("FILE"));
    pathsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({quickOption, camerasOption, jobsOption, delayOption, toolOption, cameraOption, stateOption,
                       replayOption, jsonOption, markdownOption, runsOption, baselineOption, backupOption, bareOption,
                       pathsOption});
    parser.process(app);
    // Has to come before any camera is started: the bare client is this same executable, and going
    // on would start a second fleet inside a timed run.
    if (parser.isSet(bareOption))
        return runBareClient(parser.value(bareOption), parser.value(pathsOption));

    const bool quick = parser.isSet(quickOption);
    // --quick overrides --cameras and --jobs, but not --delay.
    const int count = quick ? 8 : parser.value(camerasOption).toInt();
    const int delay = parser.value(delayOption).toInt();
    QList<int> jobList;
    // A part that is not a number becomes 0, as in "1,x" or "1,,4", and the check for 0 below then
    // rejects the list.
    for (const QString &jobs : (quick ? QStringLiteral("1,4") : parser.value(jobsOption)).split(QLatin1Char(',')))
        jobList.append(jobs.toInt());
    if (count < 1 || count > 1000 || delay < 0 || jobList.contains(0)) {
        std::fprintf(stderr, "kestrune-bench-fleet: bad --cameras, --delay or --jobs\n");
        return 2;
    }

    // Holds the inventories, logs and output of all runs, and is deleted with them when main
    // returns. It is declared before the cameras, so these are destroyed first.
    QTemporaryDir work;
    // Given its full size at once, so startCamera gets pointers to elements that do not move.
    std::vector<Camera> cameras(static_cast<size_t>(count));
    QByteArray inventory;
    for (int i = 0; i < count; ++i) {
        QString error;
        // Cameras start one after another, each ready before the next. If one fails, the return
        // destroys the vector, and with it the cameras already running.
        if (!startCamera(parser.value(cameraOption), parser.value(stateOption), delay, &cameras[size_t(i)], &error)) {
            std::fprintf(stderr, "kestrune-bench-fleet: camera %d: %s\n", i, qPrintable(error));
            return 1;
        }
        // A line is a name and an address, the name padded to three digits: camera 7 is cam007.
        // The limit of 1000 cameras keeps the numbers within 0 to 999.
        inventory += QStringLiteral("cam%1 %2\n").arg(i, 3, 10, QLatin1Char('0')).arg(cameras[size_t(i)].address).toUtf8();
    }
    const QString inventoryPath = work.filePath(QStringLiteral("inventory"));
    writeFile(inventoryPath, inventory);

    // One command at one --jobs value. Failed runs are kept as well, with ok false in the JSON.
    struct Row {
        QString command;
        int jobs;
        Timing timing;
    };
    QList<Row> rows;
    bool allOk = true;
    for (const QString &command : {QStringLiteral("capture"), QStringLiteral("replay")}) {
        for (const int jobs : std::as_const(jobList)) {
            QStringList arguments = {command, QStringLiteral("--inventory"), inventoryPath, QStringLiteral("--jobs"),
                                     QString::number(jobs), QStringLiteral("--json")};
            if (command == QLatin1String("capture")) {
                // Each --jobs value captures into its own directory, such as into-4, so no run
                // meets the files of an earlier one.
                const QString into = work.filePath(QStringLiteral("into-%1").arg(jobs));
                QDir().mkpath(into);
                arguments += {QStringLiteral("--into"), into};
            } else {
                arguments.append(parser.value(replayOption));
            }
            const Timing timing = runTool(parser.value(toolOption), arguments);
            std::fprintf(stderr, "%-8s --jobs %-3d %s\n", qPrintable(command), jobs,
                         timing.ok ? qPrintable(QStringLiteral("%1 s").arg(timing.seconds, 0, 'f', 3))
                                   : qPrintable(QStringLiteral("FAILED: ") + timing.error));
            // A failure is remembered for the exit status, but the remaining combinations still
            // run.
            allOk = allOk && timing.ok;
            rows.append({command, jobs, timing});
        }
    }

    QString table = QStringLiteral("| command | cameras | --jobs | seconds | per camera s | speed-up vs --jobs 1 | of the ideal |\n"
                                   "| :--- | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    QJsonArray results;
    for (const Row &row : std::as_const(rows)) {
        // The time of the same command with --jobs 1, found by searching all rows because the list
        // may have it in any place. It stays 0 when 1 is not in the list.
        double serial = 0;
        for (const Row &other : std::as_const(rows)) {
            if (other.command == row.command && other.jobs == 1)
                serial = other.timing.seconds;
        }
        // 0 stands for unknown: the table shows it as "-", while the JSON carries the 0.
        const double speedUp = serial > 0 && row.timing.seconds > 0 ? serial / row.timing.seconds : 0;
        // No more cameras can be served at once than there are, so --jobs 16 over 8 cameras is
        // held to 8. With 12 s at --jobs 1 and 4 s at --jobs 4 over 64 cameras, the speed-up is
        // 3.0x and 75 % of the ideal.
        const int ideal = qMin(row.jobs, count);
        table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |\n")
                     .arg(row.command)
                     .arg(count)
                     .arg(row.jobs)
                     .arg(row.timing.seconds, 0, 'f', 3)
                     .arg(row.timing.seconds / count, 0, 'f', 4)
                     .arg(speedUp > 0 ? QStringLiteral("%1x").arg(speedUp, 0, 'f', 1) : QStringLiteral("-"))
                     .arg(speedUp > 0 ? QStringLiteral("%1 %").arg(100 * speedUp / ideal, 0, 'f', 0) : QStringLiteral("-"));
        results.append(QJsonObject {{QStringLiteral("command"), row.command},
                                    {QStringLiteral("cameras"), count},
                                    {QStringLiteral("jobs"), row.jobs},
                                    {QStringLiteral("delay_ms"), delay},
                                    {QStringLiteral("ok"), row.timing.ok},
                                    {QStringLiteral("seconds"), row.timing.seconds},
                                    {QStringLiteral("speed_up"), speedUp}});
    }
    // The targets: each tool's runs in turn, so that both see the same machine.
    const int runs = quick ? 1 : qMax(1, parser.value(runsOption).toInt());
    // Never more than the cameras started, so every name in the fleet inventory has a camera
    // process to itself.
    const int fleetCount = qMin(count, 64);
    // Not limited by the number of cameras, since backup names may share an address.
    const int backupCount = quick ? 16 : qMax(1, parser.value(backupOption).toInt());
    // The tool under test is always at index 0. The verdicts, the comparison with the floor and
    // the recording of paths rely on that, and toolNames and samples follow the same order.
    QStringList tools = {parser.value(toolOption)};
    QStringList toolNames = {QStringLiteral("kestrune")};
    if (parser.isSet(baselineOption)) {
        tools.append(parser.value(baselineOption));
        toolNames.append(QStringLiteral("baseline"));
    }
    QByteArray one;
    QByteArray fleet;
    QByteArray many;
    for (int i = 0; i < fleetCount; ++i)
        fleet += QStringLiteral("cam%1 %2\n").arg(i, 3, 10, QLatin1Char('0')).arg(cameras[size_t(i)].address).toUtf8();
    // The first line with its newline, so the single camera is also one of the fleet.
    one = fleet.left(fleet.indexOf('\n') + 1);
    // Names are dealt round the cameras: with 64 of them, cam0064 shares the address of the first
    // and cam0999 that of number 39, as 999 % 64 is 39. Four digits fit the default of 1,000
    // names.
    for (int i = 0; i < backupCount; ++i)
        many += QStringLiteral("cam%1 %2\n").arg(i, 4, 10, QLatin1Char('0')).arg(cameras[size_t(i % count)].address).toUtf8();
    const QString onePath = work.filePath(QStringLiteral("one"));
    const QString fleetPath = work.filePath(QStringLiteral("fleet"));
    const QString manyPath = work.filePath(QStringLiteral("many"));
    writeFile(onePath, one);
    writeFile(fleetPath, fleet);
    writeFile(manyPath, many);
    // One tool's figures, one entry per run in each list. The ratio is taken within a run, so both
    // of its times come from about the same moment.
    struct Samples {
        std::vector<double> one, fleet, ratio, fleetCpu, backup, backupCpu, peak;
    };
    std::vector<Samples> samples(size_t(tools.size()));
    // Shared by all the spawned runs. That works because they run one at a time and spawn reads
    // the log before it returns.
    const QString log = work.filePath(QStringLiteral("log"));
    // The floor: the same requests from a bare client, in turn with the tools.
    const QString pathsPath = work.filePath(QStringLiteral("paths"));
    const QByteArray paths = capturePaths(tools.first(), parser.value(cameraOption), parser.value(stateOption), work.path());
    // Without paths the floor is left out and the exit status will be 1, but the tools are still
    // measured.
    if (paths.isEmpty()) {
        std::fprintf(stderr, "kestrune-bench-fleet: could not record the requests of a capture\n");
        allOk = false;
    }
    writeFile(pathsPath, paths);
    // The bare client's figures, again one entry per run. toolVsFloor is the first tool's fleet
    // time divided by the bare client's in the same run.
    struct Floor {
        std::vector<double> one, fleet, ratio, fleetCpu, toolVsFloor;
    } floor;
    // Starts this program again as the bare client, so its time includes a process start and is
    // taken by the same spawn as the tools' times.
    const auto bare = [&](int run, const QString &what, const QString &inventoryFile) {
        const Measured measured = spawn(QCoreApplication::applicationFilePath(),
                                        {QStringLiteral("--bare-client"), inventoryFile, QStringLiteral("--paths"), pathsPath}, log);
        std::fprintf(stderr, "%-9s run %d %-28s %s\n", "bare", run + 1, qPrintable(what),
                     measured.ok ? qPrintable(QStringLiteral("%1 s").arg(measured.seconds, 0, 'f', 3))
                                 : qPrintable(QStringLiteral("FAILED: ") + measured.error));
        allOk = allOk && measured.ok;
        return measured;
    };
    // One round is the bare client, then each tool in turn. Slow changes in the machine's load
    // thus spread over all of them instead of falling on one.
    for (int run = 0; run < runs; ++run) {
        if (!paths.isEmpty()) {
            const Measured single = bare(run, QStringLiteral("1 camera"), onePath);
            const Measured all = bare(run, QStringLiteral("%1 cameras").arg(fleetCount), fleetPath);
            floor.one.push_back(single.seconds);
            floor.fleet.push_back(all.seconds);
            // A time of 0 is recorded as ratio 0 instead of being divided by, which keeps the
            // lists equally long.
            floor.ratio.push_back(single.seconds > 0 ? all.seconds / single.seconds : 0);
            floor.fleetCpu.push_back(all.cpuSeconds);
        }
        for (qsizetype t = 0; t < tools.size(); ++t) {
            const QString into = work.filePath(QStringLiteral("target-%1").arg(t));
            // Runs the current tool once with its output directory added to the arguments, prints
            // a progress line and returns the figures, also after a failure.
            const auto measure = [&](const QString &what, const QStringList &arguments) {
                // Emptied before every run, so each starts without the files of the run before.
                // This happens outside the timed part.
                QDir(into).removeRecursively();
                const Measured measured = spawn(tools.at(t), arguments + QStringList {QStringLiteral("--into"), into}, log);
                std::fprintf(stderr, "%-9s run %d %-28s %s\n", qPrintable(toolNames.at(t)), run + 1, qPrintable(what),
                             measured.ok ? qPrintable(QStringLiteral("%1 s, %2 MB").arg(measured.seconds, 0, 'f', 3).arg(measured.peakMb, 0, 'f', 1))
                                         : qPrintable(QStringLiteral("FAILED: ") + measured.error));
                allOk = allOk && measured.ok;
                return measured;
            };
            Samples &sample = samples[size_t(t)];
            const Measured single = measure(QStringLiteral("capture, 1 camera"),
                                            {QStringLiteral("capture"), QStringLiteral("--inventory"), onePath, QStringLiteral("--quiet")});
            // As many jobs as cameras, so no camera has to wait for a free job.
            const Measured all = measure(QStringLiteral("capture, %1 cameras").arg(fleetCount),
                                         {QStringLiteral("capture"), QStringLiteral("--inventory"), fleetPath, QStringLiteral("--jobs"),
                                          QString::number(fleetCount), QStringLiteral("--quiet")});
            // Several names lead to one address here, hence --allow-shared-address. The jobs stay
            // at the fleet's number, so with the defaults 1,000 names pass through 64 jobs.
            const Measured backup = measure(QStringLiteral("backup, %1 cameras").arg(backupCount),
                                            {QStringLiteral("backup"), QStringLiteral("--inventory"), manyPath,
                                             QStringLiteral("--allow-shared-address"), QStringLiteral("--jobs"),
                                             QString::number(fleetCount), QStringLiteral("--quiet")});
            sample.one.push_back(single.seconds);
            sample.fleet.push_back(all.seconds);
            // For example, 0.50 s for one camera and 0.62 s for the fleet give 1.24.
            sample.ratio.push_back(single.seconds > 0 ? all.seconds / single.seconds : 0);
            sample.fleetCpu.push_back(all.cpuSeconds);
            sample.backup.push_back(backup.seconds);
            sample.backupCpu.push_back(backup.cpuSeconds);
            sample.peak.push_back(backup.peakMb);
            // The last floor entry belongs to this same round, because the bare client ran before
            // the tools. The list is empty when no paths were recorded.
            if (t == 0 && !floor.fleet.empty() && floor.fleet.back() > 0)
                floor.toolVsFloor.push_back(all.seconds / floor.fleet.back());
        }
    }
    QDir(work.filePath(QStringLiteral("target-0"))).removeRecursively();
    // This directory exists only with a baseline tool; removing one that is not there does
    // nothing.
    QDir(work.filePath(QStringLiteral("target-1"))).removeRecursively();
    // The header gets one column per tool. The three texts go into a single arg call, so a percent
    // sign in one of them is not taken for a placeholder.
    QString targets = QStringLiteral("Medians of %1 runs (min-max), %2 in turn.\n\n| measure | %3 | target |\n| :--- |%4 :--- |\n")
                          .arg(runs)
                          .arg(toolNames.join(QLatin1String(" and ")), toolNames.join(QLatin1String(" | ")),
                               QString(QStringLiteral(" ---: |")).repeated(tools.size()));
    // Adds one row to the table, with the field pointer choosing which list of Samples to show for
    // every tool. A bound of 0 means the row has no target and its last cell stays empty.
    const auto targetRow = [&](const QString &measure, std::vector<double> Samples::*field, int precision, const QString &unit,
                               const QString &target, double bound) {
        QString line = QStringLiteral("| %1 |").arg(measure);
        QString verdict;
        for (size_t t = 0; t < samples.size(); ++t) {
            const Spread spread = spreadOf(samples[t].*field);
            line += QLatin1Char(' ') + shown(spread, precision, unit) + QLatin1String(" |");
            // Only the tool under test is judged, by its median before rounding: with a bound of
            // 1.3, a median of 1.304 is shown as 1.30x and still missed.
            if (t == 0 && bound > 0)
                verdict = spread.median <= bound ? QStringLiteral("%1: met").arg(target) : QStringLiteral("%1: missed").arg(target);
        }
        targets += line + QLatin1Char(' ') + verdict + QLatin1String(" |\n");
    };
    targetRow(QStringLiteral("capture, 1 camera (the ideal), s"), &Samples::one, 3, QString(), QString(), 0);
    targetRow(QStringLiteral("capture, %1 cameras, --jobs %1, s").arg(fleetCount), &Samples::fleet, 3, QString(), QString(), 0);
    targetRow(QStringLiteral("%1 cameras / the ideal, run by run").arg(fleetCount), &Samples::ratio, 2, QStringLiteral("x"),
              QStringLiteral("<= 1.3x"), 1.3);
    targetRow(QStringLiteral("CPU of the %1-camera capture (every process), s").arg(fleetCount), &Samples::fleetCpu, 3, QString(),
              QString(), 0);
    targetRow(QStringLiteral("backup, %1 cameras, --jobs %2, s").arg(backupCount).arg(fleetCount), &Samples::backup, 2, QString(),
              QString(), 0);
    targetRow(QStringLiteral("CPU of that backup (every process), s"), &Samples::backupCpu, 2, QString(), QString(), 0);
    targetRow(QStringLiteral("peak memory of that backup, MB"), &Samples::peak, 1, QString(), QStringLiteral("<= 300 MB"), 300);
    // Left out when no paths were recorded, as there are then no floor samples to show.
    if (!floor.fleet.empty()) {
        targets += QStringLiteral("\nThe floor: a bare client on one network manager sending the same %1 requests per camera, "
                                  "in turn with the runs above.\n\n| measure | bare client |\n| :--- | ---: |\n")
                       .arg(paths.count('\n'));
        targets += QStringLiteral("| 1 camera, s | %1 |\n").arg(shown(spreadOf(floor.one), 3));
        targets += QStringLiteral("| %1 cameras at once, s | %2 |\n").arg(fleetCount).arg(shown(spreadOf(floor.fleet), 3));
        targets += QStringLiteral("| %1 cameras / 1 camera, run by run | %2 |\n").arg(fleetCount).arg(shown(spreadOf(floor.ratio), 2, QStringLiteral("x")));
        targets += QStringLiteral("| CPU of the %1-camera run, s | %2 |\n").arg(fleetCount).arg(shown(spreadOf(floor.fleetCpu), 3));
        targets += QStringLiteral("| %1 (%2 cameras) / the bare client (%2 cameras), run by run | %3 |\n")
                       .arg(toolNames.first())
                       .arg(fleetCount)
                       .arg(shown(spreadOf(floor.toolVsFloor), 2, QStringLiteral("x")));
    }
    // One object per tool, in the order of tools, so a baseline comes second. The verdicts are
    // only in the text table.
    QJsonArray targetResults;
    for (size_t t = 0; t < samples.size(); ++t) {
        targetResults.append(QJsonObject {{QStringLiteral("tool"), toolNames.at(qsizetype(t))},
                                          {QStringLiteral("runs"), runs},
                                          {QStringLiteral("fleet_cameras"), fleetCount},
                                          {QStringLiteral("backup_cameras"), backupCount},
                                          {QStringLiteral("one_camera_s"), spreadJson(spreadOf(samples[t].one))},
                                          {QStringLiteral("fleet_s"), spreadJson(spreadOf(samples[t].fleet))},
                                          {QStringLiteral("fleet_vs_ideal"), spreadJson(spreadOf(samples[t].ratio))},
                                          {QStringLiteral("fleet_cpu_s"), spreadJson(spreadOf(samples[t].fleetCpu))},
                                          {QStringLiteral("backup_cpu_s"), spreadJson(spreadOf(samples[t].backupCpu))},
                                          {QStringLiteral("backup_s"), spreadJson(spreadOf(samples[t].backup))},
                                          {QStringLiteral("backup_peak_mb"), spreadJson(spreadOf(samples[t].peak))}});
    }

    // Names the count of all cameras started, which can be above the fleet's 64, and the Qt
    // version in use at run time.
    const QString machine = QStringLiteral("%1 cameras answering each request after %2 ms; %3 CPUs; Qt %4\n\n")
                                .arg(count)
                                .arg(delay)
                                .arg(QThread::idealThreadCount())
                                .arg(QString::fromLatin1(qVersion()));
    const QString targetsTitle = QStringLiteral("\n## Targets\n\n");
    // The results go to standard output and the progress lines to standard error, so redirecting
    // the output gives clean Markdown.
    std::fputs(qPrintable(machine + table + targetsTitle + targets), stdout);
    // Written even when the floor was skipped; requests_per_camera is then 0.
    const QJsonObject floorResult {{QStringLiteral("requests_per_camera"), int(paths.count('\n'))},
                                   {QStringLiteral("one_camera_s"), spreadJson(spreadOf(floor.one))},
                                   {QStringLiteral("fleet_s"), spreadJson(spreadOf(floor.fleet))},
                                   {QStringLiteral("fleet_vs_one"), spreadJson(spreadOf(floor.ratio))},
                                   {QStringLiteral("fleet_cpu_s"), spreadJson(spreadOf(floor.fleetCpu))},
                                   {QStringLiteral("tool_vs_floor"), spreadJson(spreadOf(floor.toolVsFloor))}};
    if (parser.isSet(jsonOption))
        writeFile(parser.value(jsonOption), QJsonDocument(QJsonObject {{QStringLiteral("rows"), results},
                                                                       {QStringLiteral("targets"), targetResults},
                                                                       {QStringLiteral("floor"), floorResult}})
                                                .toJson());
    // The same text as on standard output, under a title of its own.
    if (parser.isSet(markdownOption))
        writeFile(parser.value(markdownOption),
                  (QStringLiteral("# Fleet runs\n\n") + machine + table + targetsTitle + targets).toUtf8());

    // Stopped one after another, each with up to five seconds to end before it is killed.
    for (Camera &camera : cameras) {
        camera.process->terminate();
        if (!camera.process->waitForFinished(5000))
            camera.process->kill();
    }
    // Timing never fails the run; a camera that failed does.
    return allOk ? 0 : 1;
}
