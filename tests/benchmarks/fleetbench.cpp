// kestrune-bench-fleet: how much --jobs shortens a run over an inventory. It starts
// simulated cameras that answer every request after a fixed delay, as cameras on a
// network do (a few camera processes serving many cameras each, every camera on a port
// and with a state of its own), and times `kestrune capture` and `kestrune replay` over
// them, one camera at a time and several at a time.
//
// The target rows (not with --quick) time, several runs each, the tool and, with
// --baseline-tool, an earlier build of it in turn, always on distinct cameras: a capture
// of 64 cameras with --jobs 64 against the capture of one camera (the ideal); a backup of
// 10,000 cameras into a new git folder with --jobs 64 under a descriptor limit of 1,024
// (the tool alone), against 10000/64 captures of one camera, with its peak memory (wait4);
// and a backup of 1,000 cameras into a new git folder (the first night) and once more
// into the same folder with nothing changed (the next night). Beside them runs the
// floor: a bare client of this program's own, one QNetworkAccessManager sending each
// camera the requests a capture sends (read from a camera's log), one after another,
// reading each body and nothing else, for one camera and for the whole fleet; and the
// whole fleet once more on one manager per 16 cameras, as the tool spreads them.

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

// One camera process, which may serve many cameras. It owns its QProcess, so a Camera can be moved
// but not copied, and destroying it kills a process that still runs. The addresses keep the order
// in which the process printed them; main relies on that order to map a camera's number to its
// address.
struct Camera {
    std::unique_ptr<QProcess> process;
    QString address;    // its first camera's
    QStringList addresses; // every camera it serves
};

// Starts one process that serves the wanted number of cameras and waits until it has printed an
// address line for each of them. It passes port 0 and learns the real addresses from standard
// output. It needs a fresh Camera, since addresses are appended and their count is compared with
// the number asked for. On false, the error is set and the process object stays in the Camera,
// perhaps still running, for the caller to stop or destroy.
bool startCamera(const QString &program, const QString &state, int delayMs, Camera *camera, QString *error,
                 const QStringList &more = {}, int cameras = 1)
{
    camera->process = std::make_unique<QProcess>();
    QStringList arguments = QStringList {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--exit-after"),
                                         QStringLiteral("1800"), QStringLiteral("--state"), state,
                                         QStringLiteral("--cameras"), QString::number(cameras)}
        + more;
    // A delay of 20 gives the rule "param.cgi=delay:20". With 0 the option is left out altogether,
    // which is how capturePaths starts its camera.
    if (delayMs > 0)
        arguments += {QStringLiteral("--fault"), QStringLiteral("param.cgi=delay:%1").arg(delayMs)};
    // Only the error channel is passed on to the benchmark's own stderr. Standard output must stay
    // a pipe, as the address lines are read from it below.
    camera->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera->process->start(program, arguments);
    if (!camera->process->waitForStarted(10000)) {
        *error = camera->process->errorString();
        return false;
    }
    // One deadline of 20 s for all the address lines together, not for each line.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Lines already in the buffer are looked at first, because waitForReadyRead waits for new
        // data and would sit through the deadline if the process had nothing more to print. The
        // qMax keeps the wait at 1 ms or more when the deadline passes between the two checks.
        if (!camera->process->canReadLine() && !camera->process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        // Takes whole lines only: a chunk that ends in the middle of an address stays in the
        // buffer until its line end arrives. Of a line "Listening on X" the X is kept, and other
        // lines are dropped.
        while (camera->process->canReadLine()) {
            const QByteArray line = camera->process->readLine().trimmed();
            if (line.startsWith("Listening on "))
                camera->addresses.append(QString::fromLatin1(line.mid(int(qstrlen("Listening on ")))));
        }
        // Checked after the buffer is drained, so one chunk may bring several addresses. The count
        // has to match exactly.
        if (camera->addresses.size() == cameras) {
            camera->address = camera->addresses.first();
            return true;
        }
    }
    *error = QStringLiteral("the camera did not start listening");
    return false;
}

// The outcome of one runTool call. A run that never started or did not finish keeps 0 seconds,
// which the speed-up table treats as no value; a run that ended with a failure status still has
// its time.
struct Timing {
    bool ok = false;
    double seconds = 0;
    QString error;
};

// Times one run of the tool from before its start to its end, so process start-up is part of the
// figure. It is meant for runs with --json: the report on standard output supplies the failure
// counts for the error text.
Timing runTool(const QString &tool, const QStringList &arguments)
{
    Timing timing;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(tool, arguments);
    // The tool sees the end of its standard input at once, so a read from it could not hold up the
    // run.
    process.closeWriteChannel();
    // Up to 10 s to start and 10 minutes to finish. While it waits, QProcess also collects the
    // output, so a long report cannot fill the pipe and block the tool.
    if (!process.waitForStarted(10000) || !process.waitForFinished(600000)) {
        // The killed process is waited for, so that it is gone before the next timing begins. The
        // time is left at 0.
        process.kill();
        process.waitForFinished(5000);
        timing.error = QStringLiteral("did not run to the end");
        return timing;
    }
    // Read before the report is parsed, so the benchmark's own work is not counted.
    timing.seconds = timer.nsecsElapsed() / 1e9;
    // Output that is not a JSON object gives an empty object here, and the error text then says "0
    // of 0 cameras failed".
    const QJsonObject report = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    // The exit code means something only after a normal exit, so a crash has to be ruled out as
    // well.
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
    // True only when the child was waited for and ended with status 0. The numbers below are
    // filled in from the child whatever this says.
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
    double cpuSeconds = 0;
    QString error;
};

// Runs a program through runChild and turns the result into a Measured. Unlike runTool it reads no
// report: what went wrong is taken from the end of the log file. The target rows and the bare
// client both go through here, so their times, CPU and memory are obtained in the same way.
Measured spawn(const QString &program, const QStringList &arguments, const QString &logPath)
{
    Measured run;
    const ChildRun child = runChild(program, arguments, logPath);
    run.seconds = child.seconds;
    run.peakMb = child.peakMb;
    run.cpuSeconds = child.cpuSeconds;
    run.ok = child.waited && child.exitCode == 0;
    // Two kinds of failure: the child could not be waited for, where runChild has the reason, or
    // it ended with another status than 0, where the last 300 bytes of its log are quoted. If the
    // log cannot be opened the quote is empty.
    if (!child.waited) {
        run.error = child.error;
    } else if (!run.ok) {
        QFile file(logPath);
        run.error = QStringLiteral("exit status %1: %2")
                        .arg(child.exitCode)
                        .arg(QString::fromLocal8Bit(file.open(QIODevice::ReadOnly) ? file.readAll().right(300) : QByteArray()).trimmed());
    }
    return run;
}

// Writes a spread as the median with its unit and then the range: a median of 1.5 between 1.25 and
// 2, with precision 2 and unit "x", becomes "1.50x (1.25-2.00)". The unit is placeholder %4
// although it stands second, because each arg call fills the lowest number left.
QString shown(const Spread &spread, int precision, const QString &unit = QString())
{
    return QStringLiteral("%1%4 (%2-%3)")
        .arg(spread.median, 0, 'f', precision)
        .arg(spread.min, 0, 'f', precision)
        .arg(spread.max, 0, 'f', precision)
        .arg(unit);
}

// QSaveFile writes to a temporary file and puts it in place at commit. If opening or writing
// fails, commit is not reached, false is returned and a file already at the path keeps its old
// content.
bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) >= 0 && file.commit();
}

// The bare client: every camera of @p inventoryPath gets @p paths in turn, all cameras at
// once, on @p managers network managers (camera i on manager i % managers). Exit status 0
// when every answer was 200.
int runBareClient(const QString &inventoryPath, const QString &pathsPath, int managers)
{
    // Each camera has one request under way at a time: the answer to one path sends the next, and
    // the last camera to finish ends the event loop. Exit status 2 means unusable input, 1 that at
    // least one answer was not 200.
    QFile inventory(inventoryPath);
    QFile pathList(pathsPath);
    if (!inventory.open(QIODevice::ReadOnly) || !pathList.open(QIODevice::ReadOnly))
        return 2;
    QList<QByteArray> paths = pathList.readAll().split('\n');
    // The list ends with a line break, so the split leaves an empty last entry. Kept, it would be
    // sent as a request without a path.
    paths.removeAll(QByteArray());
    struct Target {
        QString address;
        // Index of the path being requested. The camera is done when it reaches the number of
        // paths.
        qsizetype next = 0;
    };
    // Filled completely before the first request. From then on it must not grow, since the
    // callbacks hold pointers to its elements and the choice of manager is computed from an
    // element's position.
    std::vector<Target> targets;
    for (const QByteArray &line : inventory.readAll().split('\n')) {
        // An inventory line is a name and an address. Lines with another number of fields, such as
        // the empty one after the last line break, are skipped.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 2)
            targets.push_back({QString::fromLatin1(fields.at(1))});
    }
    // Without a target no callback would ever end the event loop, and without a path the first
    // lookup would be out of range.
    if (targets.empty() || paths.isEmpty())
        return 2;
    std::vector<std::unique_ptr<QNetworkAccessManager>> pool;
    // At least one manager, because the pool's size is the divisor when a camera is given its
    // manager; a value that is not a number arrives here as 0.
    for (int i = 0; i < qMax(1, managers); ++i)
        pool.push_back(std::make_unique<QNetworkAccessManager>());
    // Cameras that have not yet received the answer to their last path. The event loop ends when
    // this gets to 0.
    size_t left = targets.size();
    int failed = 0;
    // A std::function and not a plain lambda, because it calls itself from the callback. It
    // captures the locals of this function by reference, which holds because exec below returns
    // before they go out of scope.
    std::function<void(Target *)> send = [&](Target *target) {
        const QUrl url(QStringLiteral("http://") + target->address + QString::fromLatin1(paths.at(target->next)));
        // The pointer difference is the camera's index: with 4 managers, camera 17 uses manager 1.
        // A camera keeps its manager for all its requests, so its connection can be used again.
        QNetworkAccessManager *manager = pool.at(size_t(target - targets.data()) % pool.size()).get();
        QNetworkReply *reply = manager->get(QNetworkRequest(url));
        // The reply and the target are captured by value, as they are locals of a call that has
        // returned by the time the answer comes. The manager as context drops the callback if the
        // manager goes first.
        QObject::connect(reply, &QNetworkReply::finished, manager, [&, reply, target] {
            reply->readAll();
            // A request that got no HTTP answer has no status attribute; it reads as 0 and counts
            // as failed. The camera goes on with its next path all the same.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                ++failed;
            // A reply must not be deleted directly inside its own finished signal, so this is left
            // to the event loop.
            reply->deleteLater();
            // With three paths the index goes to 1 and 2, each sending another request, and then
            // to 3, where the camera is counted off instead. The last camera turns the failure
            // count into the exit status.
            if (++target->next < paths.size())
                send(target);
            else if (--left == 0)
                QCoreApplication::exit(failed == 0 ? 0 : 1);
        });
    };
    // Sends only the first path of each camera. The answers are handled once the event loop runs,
    // so the exit call cannot come before exec.
    for (Target &target : targets)
        send(&target);
    return QCoreApplication::exec();
}

// The paths a capture of one camera sends, in order, as the camera logged them.
QByteArray capturePaths(const QString &tool, const QString &cameraProgram, const QString &state, const QString &work)
{
    // Runs one capture against a camera process of its own, started without a delay and with a
    // log, and reads the paths back from that log. The result has one path per line, each ended by
    // a line break, and is empty when the camera did not start, the capture failed or the log
    // could not be read.
    const QString logPath = work + QStringLiteral("/camera.log");
    Camera camera;
    QString error;
    const QString address =
        startCamera(cameraProgram, state, 0, &camera, &error, {QStringLiteral("--log"), logPath}) ? camera.address : QString();
    QByteArray paths;
    if (!address.isEmpty()) {
        const QString inventory = work + QStringLiteral("/logged");
        writeFile(inventory, QStringLiteral("cam %1\n").arg(address).toUtf8());
        QProcess capture;
        // No --jobs and no --json here: only the requests that reach the camera matter, not the
        // time or the report.
        capture.start(tool, {QStringLiteral("capture"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"),
                             work + QStringLiteral("/logged-into"), QStringLiteral("--quiet")});
        capture.waitForFinished(60000);
        QFile log(logPath);
        if (capture.exitCode() == 0 && log.open(QIODevice::ReadOnly)) {
            // The path is the part of a log line before the first tab. The order of the lines is
            // kept, since the bare client sends them in that order.
            for (const QByteArray &line : log.readAll().split('\n')) {
                if (!line.isEmpty())
                    paths += line.left(line.indexOf('\t')) + '\n';
            }
        }
    }
    // Tests the process and not the address: a camera that started but never printed its address
    // has to be stopped too.
    if (camera.process) {
        camera.process->terminate();
        // A process that has not ended 5 s after the polite request is killed.
        if (!camera.process->waitForFinished(5000))
            camera.process->kill();
    }
    return paths;
}

} // namespace

// Runs in stages that depend on each other: options, camera processes, inventories, the --jobs
// table, the target rows with the floor, the reports, and last the stopping of the cameras, which
// must answer until the final run is over. A failed run does not stop the stages after it; it only
// makes the exit status 1. Bad options give 2.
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
    // The defaults of the tool, the camera and the data files are strings fixed when the benchmark
    // is built.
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
    const QCommandLineOption bigOption(QStringLiteral("big-cameras"),
                                       QStringLiteral("Cameras of the large backup target row (default 10000)."), QStringLiteral("N"),
                                       QStringLiteral("10000"));
    const QCommandLineOption processesOption(QStringLiteral("camera-processes"),
                                             QStringLiteral("Simulated camera processes the cameras are spread over (default 8)."),
                                             QStringLiteral("N"), QStringLiteral("8"));
    // This and the two options after it are for the copies of this program that the benchmark
    // starts as bare clients, so they are kept out of the help.
    QCommandLineOption bareOption(QStringLiteral("bare-client"), QStringLiteral("Internal: be the bare client of INVENTORY."),
                                  QStringLiteral("INVENTORY"));
    bareOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption pathsOption(QStringLiteral("paths"), QStringLiteral("Internal: the bare client's request paths."),
                                   QStringLiteral("FILE"));
    pathsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption managersOption(QStringLiteral("managers"), QStringLiteral("Internal: the bare client's network managers."),
                                      QStringLiteral("N"), QStringLiteral("1"));
    managersOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({quickOption, camerasOption, jobsOption, delayOption, toolOption, cameraOption, stateOption,
                       replayOption, jsonOption, markdownOption, runsOption, baselineOption, backupOption, bigOption,
                       processesOption, bareOption, pathsOption, managersOption});
    // Ends the program itself on --help or an unknown option.
    parser.process(app);
    // Must come before the cameras are started: a bare client is a child of a running benchmark
    // and uses that one's cameras.
    if (parser.isSet(bareOption))
        return runBareClient(parser.value(bareOption), parser.value(pathsOption), parser.value(managersOption).toInt());

    const bool quick = parser.isSet(quickOption);
    const int count = quick ? 8 : parser.value(camerasOption).toInt();
    const int delay = parser.value(delayOption).toInt();
    const int processes = qMax(1, parser.value(processesOption).toInt());
    QList<int> jobList;
    // An entry that is not a number becomes 0, which the check below rejects.
    for (const QString &jobs : (quick ? QStringLiteral("1,4") : parser.value(jobsOption)).split(QLatin1Char(',')))
        jobList.append(jobs.toInt());
    const int runs = quick ? 1 : qMax(1, parser.value(runsOption).toInt());
    // Also the --jobs value of the fleet captures and of all backups, so those never ask for more
    // than 64 at once; with --quick it is 8.
    const int fleetCount = qMin(count, 64);
    const int nightCount = quick ? 16 : qMax(1, parser.value(backupOption).toInt());
    const int bigCount = quick ? 100 : qMax(1, parser.value(bigOption).toInt());
    // Text that is not a number reads as 0. For --cameras and --jobs that is refused here, for
    // --delay it means no delay, and for the two backup counts qMax has already made it 1.
    if (count < 1 || count > 1000 || delay < 0 || jobList.contains(0) || bigCount > 50000 || nightCount > 50000) {
        std::fprintf(stderr, "kestrune-bench-fleet: bad --cameras, --delay, --jobs, --backup-cameras or --big-cameras\n");
        return 2;
    }
    // The backups' commits: a name of their own, no settings of the machine's.
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    // Set in this process before any child is started, so the tool and the git commands inherit
    // it.
    qputenv("GIT_CONFIG_GLOBAL", "/dev/null");
    qputenv("GIT_AUTHOR_NAME", "Fleet Benchmark");
    qputenv("GIT_AUTHOR_EMAIL", "bench@example.invalid");
    qputenv("GIT_COMMITTER_NAME", "Fleet Benchmark");
    qputenv("GIT_COMMITTER_EMAIL", "bench@example.invalid");

    // Distinct cameras, spread over a few processes as cameras on a network answer each on
    // its own: camera i is served by process i % processes.
    QTemporaryDir work;
    // The largest of the three counts, as all inventories are cut from the same list of cameras.
    // By default that is 10000.
    const int total = qMax(qMax(count, nightCount), bigCount);
    // No more processes than cameras, so each process serves at least one.
    std::vector<Camera> cameras(static_cast<size_t>(qMin(processes, total)));
    for (size_t p = 0; p < cameras.size(); ++p) {
        QString error;
        // Rounds up the share of process p. For 10 cameras over 4 processes the shares are 13/4 =
        // 3, 12/4 = 3, 11/4 = 2 and 10/4 = 2 in whole numbers, together 10.
        const int served = (total - int(p) + int(cameras.size()) - 1) / int(cameras.size());
        // On a failure the return destroys the vector, and with it the QProcess objects, which
        // kills the processes already started.
        if (!startCamera(parser.value(cameraOption), parser.value(stateOption), delay, &cameras[p], &error, {}, served)) {
            std::fprintf(stderr, "kestrune-bench-fleet: camera process %zu: %s\n", p, qPrintable(error));
            return 1;
        }
    }
    // Puts the processes' lists back into one by camera number. With 4 processes, camera 5 is the
    // second address (index 1) of process 1. The shares computed above make sure that index
    // exists.
    QStringList addresses;
    for (int i = 0; i < total; ++i)
        addresses.append(cameras[size_t(i) % cameras.size()].addresses.at(i / int(cameras.size())));
    // Writes the first cameras of the list as an inventory and returns its path. A line reads
    // "cam00007 ADDRESS", two fields, as runBareClient expects. Each inventory begins at camera 0,
    // so a smaller one is contained in a larger one, and no camera occurs twice within one.
    const auto writeInventory = [&](const QString &name, int cameraCount) {
        QByteArray text;
        for (int i = 0; i < cameraCount; ++i)
            text += QStringLiteral("cam%1 %2\n").arg(i, 5, 10, QLatin1Char('0')).arg(addresses.at(i)).toUtf8();
        const QString path = work.filePath(name);
        writeFile(path, text);
        return path;
    };
    const QString inventoryPath = writeInventory(QStringLiteral("inventory"), count);

    // One line of the --jobs table: a command, its --jobs value and its single timing.
    struct Row {
        QString command;
        int jobs;
        Timing timing;
    };
    QList<Row> rows;
    // Turned to false by any run that fails, and never back; it decides the exit status.
    bool allOk = true;
    for (const QString &command : {QStringLiteral("capture"), QStringLiteral("replay")}) {
        for (const int jobs : std::as_const(jobList)) {
            QStringList arguments = {command, QStringLiteral("--inventory"), inventoryPath, QStringLiteral("--jobs"),
                                     QString::number(jobs), QStringLiteral("--json")};
            // A capture gets a folder of its own for each --jobs value, so it does not find the
            // files of the run before. A replay takes the file to send as its last argument
            // instead.
            if (command == QLatin1String("capture")) {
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
            allOk = allOk && timing.ok;
            rows.append({command, jobs, timing});
        }
    }

    QString table = QStringLiteral("| command | cameras | --jobs | seconds | per camera s | speed-up vs --jobs 1 | of the ideal |\n"
                                   "| :--- | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    QJsonArray results;
    for (const Row &row : std::as_const(rows)) {
        // The time of the same command with --jobs 1 is the reference. If 1 is not in the list, or
        // that run did not finish, it stays 0 and the table shows "-".
        double serial = 0;
        for (const Row &other : std::as_const(rows)) {
            if (other.command == row.command && other.jobs == 1)
                serial = other.timing.seconds;
        }
        // With 16 s for one job and 5 s for four, the speed-up is 3.2x, which is 80 % of the ideal
        // 4.
        const double speedUp = serial > 0 && row.timing.seconds > 0 ? serial / row.timing.seconds : 0;
        // More jobs than cameras cannot help: for 8 cameras and --jobs 16 the ideal is 8.
        const int ideal = qMin(row.jobs, count);
        table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |\n")
                     .arg(row.command)
                     .arg(count)
                     .arg(row.jobs)
                     .arg(row.timing.seconds, 0, 'f', 3)
                     .arg(row.timing.seconds / count, 0, 'f', 4)
                     .arg(speedUp > 0 ? QStringLiteral("%1x").arg(speedUp, 0, 'f', 1) : QStringLiteral("-"))
                     .arg(speedUp > 0 ? QStringLiteral("%1 %").arg(100 * speedUp / ideal, 0, 'f', 0) : QStringLiteral("-"));
        // The same values for the JSON file. A speed-up that could not be computed is 0 here,
        // where the table has "-".
        results.append(QJsonObject {{QStringLiteral("command"), row.command},
                                    {QStringLiteral("cameras"), count},
                                    {QStringLiteral("jobs"), row.jobs},
                                    {QStringLiteral("delay_ms"), delay},
                                    {QStringLiteral("ok"), row.timing.ok},
                                    {QStringLiteral("seconds"), row.timing.seconds},
                                    {QStringLiteral("speed_up"), speedUp}});
    }
    // The targets: each tool's runs in turn, so that both see the same machine.
    QStringList tools = {parser.value(toolOption)};
    // Runs parallel to the list of tools. Index 0 is the tool being measured: it alone gets
    // verdicts, the comparison with the floor and the large backup.
    QStringList toolNames = {QStringLiteral("kestrune")};
    if (parser.isSet(baselineOption)) {
        tools.append(parser.value(baselineOption));
        toolNames.append(QStringLiteral("baseline"));
    }
    const QString onePath = writeInventory(QStringLiteral("one"), 1);
    const QString fleetPath = writeInventory(QStringLiteral("fleet"), fleetCount);
    const QString nightPath = writeInventory(QStringLiteral("night"), nightCount);
    const QString bigPath = writeInventory(QStringLiteral("big"), bigCount);
    // The results of one tool, one entry per run in each list. Ratios are formed inside a run,
    // from times taken close together, and not from the medians afterwards. The lists of the large
    // backup stay empty for the baseline.
    struct Samples {
        std::vector<double> one, fleet, ratio, fleetCpu, big, bigRatio, bigPeak, bigCpu, first, next, nightRatio, nightPeak;
    };
    std::vector<Samples> samples(size_t(tools.size()));
    // One log path for all runs. They go one after another, and spawn reads the end of the log
    // before the next one starts.
    const QString log = work.filePath(QStringLiteral("log"));
    // The floor: the same requests from a bare client, in turn with the tools.
    const QString pathsPath = work.filePath(QStringLiteral("paths"));
    const QByteArray paths = capturePaths(tools.first(), parser.value(cameraOption), parser.value(stateOption), work.path());
    // Without paths the target rows still run, but the bare client is skipped, its part of the
    // table is left out and the exit status is 1.
    if (paths.isEmpty()) {
        std::fprintf(stderr, "kestrune-bench-fleet: could not record the requests of a capture\n");
        allOk = false;
    }
    writeFile(pathsPath, paths);
    // The bare client's counterpart of Samples. The pooled lists are for the fleet on several
    // managers, the others for a single manager; toolVsFloor divides the tool's fleet time by the
    // bare client's from the same run.
    struct Floor {
        std::vector<double> one, fleet, ratio, fleetCpu, toolVsFloor, pooled, pooledRatio, pooledCpu;
    } floor;
    // As the tool spreads its cameras: one manager per 16 at once.
    const int pooledManagers = (fleetCount + 15) / 16;
    // Starts this same program again with its hidden options. As a process of its own the bare
    // client is measured just like the tool, start-up included, and its CPU time is kept apart
    // from the benchmark's.
    const auto bare = [&](int run, const QString &what, const QString &inventoryFile, int managers = 1) {
        const Measured measured = spawn(QCoreApplication::applicationFilePath(),
                                        {QStringLiteral("--bare-client"), inventoryFile, QStringLiteral("--paths"), pathsPath,
                                         QStringLiteral("--managers"), QString::number(managers)},
                                        log);
        std::fprintf(stderr, "%-9s run %d %-36s %s\n", "bare", run + 1, qPrintable(what),
                     measured.ok ? qPrintable(QStringLiteral("%1 s").arg(measured.seconds, 0, 'f', 3))
                                 : qPrintable(QStringLiteral("FAILED: ") + measured.error));
        allOk = allOk && measured.ok;
        return measured;
    };
    // A new git folder for a backup's first night.
    const auto newRepository = [](const QString &path) {
        // Whatever an earlier run left is removed, so the folder has no commits when the first
        // backup starts.
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        QProcess git;
        git.setWorkingDirectory(path);
        git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
        // A git that cannot be started also ends here with false, since waitForFinished then
        // fails.
        return git.waitForFinished(60000) && git.exitCode() == 0;
    };
    // Each run goes through the bare client and then every tool before the next run begins, so a
    // slow spell of the machine falls on all of them and not on one alone.
    for (int run = 0; run < runs; ++run) {
        if (!paths.isEmpty()) {
            const Measured single = bare(run, QStringLiteral("1 camera"), onePath);
            const Measured all = bare(run, QStringLiteral("%1 cameras").arg(fleetCount), fleetPath);
            floor.one.push_back(single.seconds);
            floor.fleet.push_back(all.seconds);
            // How many times longer the fleet takes than one camera; 1 would mean that the other
            // cameras cost nothing. It is 0 when the single run has no time.
            floor.ratio.push_back(single.seconds > 0 ? all.seconds / single.seconds : 0);
            floor.fleetCpu.push_back(all.cpuSeconds);
            // The same inventory and paths as before, only spread over more managers: 64 cameras
            // give (64 + 15) / 16 = 4, and the 8 of --quick give 1.
            const Measured pooled = bare(run, QStringLiteral("%1 cameras, %2 managers").arg(fleetCount).arg(pooledManagers),
                                         fleetPath, pooledManagers);
            floor.pooled.push_back(pooled.seconds);
            floor.pooledRatio.push_back(single.seconds > 0 ? pooled.seconds / single.seconds : 0);
            floor.pooledCpu.push_back(pooled.cpuSeconds);
        }
        for (qsizetype t = 0; t < tools.size(); ++t) {
            // Runs the current tool once with --into added at the end. For a limited run the shell
            // lowers the descriptor limit and then becomes the tool: the tool's path is $0, its
            // arguments are "$@", and exec replaces the shell, so no shell stays beside it. The &&
            // keeps the tool from running if the limit could not be set.
            const auto measure = [&](const QString &what, const QString &into, const QStringList &arguments, bool limited = false) {
                // The common limit of 1,024 descriptors, set for the tool alone.
                const Measured measured = limited
                    ? spawn(QStringLiteral("/bin/sh"),
                            QStringList {QStringLiteral("-c"), QStringLiteral("ulimit -n 1024 && exec \"$0\" \"$@\""), tools.at(t)}
                                + arguments + QStringList {QStringLiteral("--into"), into},
                            log)
                    : spawn(tools.at(t), arguments + QStringList {QStringLiteral("--into"), into}, log);
                std::fprintf(stderr, "%-9s run %d %-36s %s\n", qPrintable(toolNames.at(t)), run + 1, qPrintable(what),
                             measured.ok ? qPrintable(QStringLiteral("%1 s, %2 MB").arg(measured.seconds, 0, 'f', 3).arg(measured.peakMb, 0, 'f', 1))
                                         : qPrintable(QStringLiteral("FAILED: ") + measured.error));
                // A failed run still adds its numbers to the samples. The failure itself shows on
                // stderr and in the exit status.
                allOk = allOk && measured.ok;
                return measured;
            };
            Samples &sample = samples[size_t(t)];
            // Each tool has its own folder, removed before both captures, so neither finds files
            // from an earlier one.
            const QString into = work.filePath(QStringLiteral("target-%1").arg(t));
            QDir(into).removeRecursively();
            const Measured single = measure(QStringLiteral("capture, 1 camera"), into,
                                            {QStringLiteral("capture"), QStringLiteral("--inventory"), onePath, QStringLiteral("--quiet")});
            QDir(into).removeRecursively();
            // As many jobs as cameras: all of them are captured at once, which is why the time of
            // one camera is the ideal.
            const Measured all = measure(QStringLiteral("capture, %1 cameras").arg(fleetCount), into,
                                         {QStringLiteral("capture"), QStringLiteral("--inventory"), fleetPath, QStringLiteral("--jobs"),
                                          QString::number(fleetCount), QStringLiteral("--quiet")});
            sample.one.push_back(single.seconds);
            sample.fleet.push_back(all.seconds);
            // With 0.50 s for one camera and 0.55 s for the fleet this is 1.1, within the target
            // of 1.15.
            sample.ratio.push_back(single.seconds > 0 ? all.seconds / single.seconds : 0);
            sample.fleetCpu.push_back(all.cpuSeconds);
            // The last floor entry belongs to this same run, because the bare client goes before
            // the tools. Only the measured tool is compared.
            if (t == 0 && !floor.fleet.empty() && floor.fleet.back() > 0)
                floor.toolVsFloor.push_back(all.seconds / floor.fleet.back());
            // The first night into a new git folder, then the next with nothing changed.
            const QString night = work.filePath(QStringLiteral("night-%1").arg(t));
            // A folder without a repository does not skip the backups; the run is only marked as
            // failed.
            if (!newRepository(night))
                allOk = false;
            const QStringList backup = {QStringLiteral("backup"), QStringLiteral("--inventory"), nightPath, QStringLiteral("--jobs"),
                                        QString::number(fleetCount), QStringLiteral("--quiet")};
            // The order matters: the second backup uses the same folder and arguments and must
            // find what the first one left there. Nothing may clear the folder in between.
            const Measured first = measure(QStringLiteral("backup, %1 cameras, first night").arg(nightCount), night, backup);
            const Measured next = measure(QStringLiteral("backup, %1 cameras, next night").arg(nightCount), night, backup);
            sample.first.push_back(first.seconds);
            sample.next.push_back(next.seconds);
            sample.nightRatio.push_back(first.seconds > 0 ? next.seconds / first.seconds : 0);
            // The higher peak of the two nights, so one bound covers both.
            sample.nightPeak.push_back(qMax(first.peakMb, next.peakMb));
            // Removed at once, so the folders of several runs and tools do not pile up on the
            // disk.
            QDir(night).removeRecursively();
            // Thousands of cameras under the usual descriptor limit: the tool alone, an earlier
            // one may not get through it.
            if (t == 0) {
                const QString big = work.filePath(QStringLiteral("big-backups"));
                if (!newRepository(big))
                    allOk = false;
                // The last argument asks for the descriptor limit; no other measurement sets it.
                const Measured large = measure(QStringLiteral("backup, %1 cameras, ulimit -n 1024").arg(bigCount), big,
                                               {QStringLiteral("backup"), QStringLiteral("--inventory"), bigPath, QStringLiteral("--jobs"),
                                                QString::number(fleetCount), QStringLiteral("--quiet")},
                                               true);
                sample.big.push_back(large.seconds);
                sample.bigCpu.push_back(large.cpuSeconds);
                sample.bigPeak.push_back(large.peakMb);
                // The time if the cameras went through in full groups, each as quick as one
                // camera. For 10000 cameras, 64 at once and 0.5 s for one, that is 156.25 x 0.5 =
                // 78.125 s; a backup of 90 s is then about 1.15 times the ideal.
                const double ideal = double(bigCount) / fleetCount * single.seconds;
                sample.bigRatio.push_back(ideal > 0 ? large.seconds / ideal : 0);
                QDir(big).removeRecursively();
            }
        }
    }
    QDir(work.filePath(QStringLiteral("target-0"))).removeRecursively();
    QDir(work.filePath(QStringLiteral("target-1"))).removeRecursively();
    // The table has one column per tool, so the names and the alignment marks are both repeated
    // for the number of tools.
    QString targets = QStringLiteral("Medians of %1 runs (min-max), %2 in turn; every camera a distinct one.\n\n| measure | %3 | target |\n| :--- |%4 :--- |\n")
                          .arg(runs)
                          .arg(toolNames.join(QLatin1String(" and ")), toolNames.join(QLatin1String(" | ")),
                               QString(QStringLiteral(" ---: |")).repeated(tools.size()));
    // Adds one line to the target table. The pointer to member says which list of Samples to show,
    // so the same code serves every measure. A bound of 0 means that the measure has no target and
    // its last cell stays empty.
    const auto targetRow = [&](const QString &measure, std::vector<double> Samples::*field, int precision, const QString &unit,
                               const QString &target, double bound) {
        QString line = QStringLiteral("| %1 |").arg(measure);
        QString verdict;
        for (size_t t = 0; t < samples.size(); ++t) {
            const std::vector<double> &values = samples[t].*field;
            // A tool without values for a measure gets "-", as the baseline does in the rows of
            // the large backup.
            line += values.empty() ? QStringLiteral(" - |") : QLatin1Char(' ') + shown(spreadOf(values), precision, unit) + QLatin1String(" |");
            // Lower is better, and only the first tool is judged. The median is compared before it
            // is rounded for display: 1.154 is shown as 1.15x but misses a bound of 1.15.
            if (t == 0 && bound > 0 && !values.empty())
                verdict = spreadOf(values).median <= bound ? QStringLiteral("%1: met").arg(target) : QStringLiteral("%1: missed").arg(target);
        }
        targets += line + QLatin1Char(' ') + verdict + QLatin1String(" |\n");
    };
    // Rows without a bound are there to explain the ones that have one: each ratio follows the
    // times it was made from.
    targetRow(QStringLiteral("capture, 1 camera (the ideal), s"), &Samples::one, 3, QString(), QString(), 0);
    targetRow(QStringLiteral("capture, %1 cameras, --jobs %1, s").arg(fleetCount), &Samples::fleet, 3, QString(), QString(), 0);
    targetRow(QStringLiteral("%1 cameras / the ideal, run by run").arg(fleetCount), &Samples::ratio, 2, QStringLiteral("x"),
              QStringLiteral("<= 1.15x"), 1.15);
    targetRow(QStringLiteral("CPU of the %1-camera capture, s").arg(fleetCount), &Samples::fleetCpu, 3, QString(), QString(), 0);
    targetRow(QStringLiteral("backup, %1 cameras, new git folder, --jobs %2, ulimit -n 1024, s").arg(bigCount).arg(fleetCount),
              &Samples::big, 2, QString(), QString(), 0);
    targetRow(QStringLiteral("that backup / (%1/%2 x the ideal), run by run").arg(bigCount).arg(fleetCount), &Samples::bigRatio, 2,
              QStringLiteral("x"), QStringLiteral("<= 1.3x"), 1.3);
    targetRow(QStringLiteral("CPU of that backup (every process), s"), &Samples::bigCpu, 2, QString(), QString(), 0);
    targetRow(QStringLiteral("peak memory of that backup, MB"), &Samples::bigPeak, 1, QString(), QStringLiteral("<= 300 MB"), 300);
    targetRow(QStringLiteral("backup, %1 cameras, new git folder (first night), --jobs %2, s").arg(nightCount).arg(fleetCount),
              &Samples::first, 2, QString(), QString(), 0);
    targetRow(QStringLiteral("backup, the same %1 cameras unchanged (next night), s").arg(nightCount), &Samples::next, 2, QString(),
              QString(), 0);
    targetRow(QStringLiteral("next night / first night, run by run"), &Samples::nightRatio, 2, QStringLiteral("x"),
              QStringLiteral("<= 1.3x"), 1.3);
    targetRow(QStringLiteral("peak memory of those backups, MB"), &Samples::nightPeak, 1, QString(), QStringLiteral("<= 300 MB"), 300);
    // Empty when the requests of a capture could not be recorded.
    if (!floor.fleet.empty()) {
        // capturePaths ends each path with a line break, so counting these gives the number of
        // requests per camera.
        targets += QStringLiteral("\nThe floor: a bare client on one network manager (and on one per 16 cameras) sending the "
                                  "same %1 requests per camera, in turn with the runs above.\n\n| measure | bare client |\n| :--- | ---: |\n")
                       .arg(paths.count('\n'));
        targets += QStringLiteral("| 1 camera, s | %1 |\n").arg(shown(spreadOf(floor.one), 3));
        targets += QStringLiteral("| %1 cameras at once, s | %2 |\n").arg(fleetCount).arg(shown(spreadOf(floor.fleet), 3));
        targets += QStringLiteral("| %1 cameras / 1 camera, run by run | %2 |\n").arg(fleetCount).arg(shown(spreadOf(floor.ratio), 2, QStringLiteral("x")));
        targets += QStringLiteral("| CPU of the %1-camera run, s | %2 |\n").arg(fleetCount).arg(shown(spreadOf(floor.fleetCpu), 3));
        targets += QStringLiteral("| %1 cameras at once on %2 managers (one per 16, as the tool), s | %3 |\n")
                       .arg(fleetCount)
                       .arg(pooledManagers)
                       .arg(shown(spreadOf(floor.pooled), 3));
        targets += QStringLiteral("| that / 1 camera, run by run | %1 |\n").arg(shown(spreadOf(floor.pooledRatio), 2, QStringLiteral("x")));
        targets += QStringLiteral("| CPU of that run, s | %1 |\n").arg(shown(spreadOf(floor.pooledCpu), 3));
        // The camera count is used twice through %2: both sides of this ratio are runs over the
        // same fleet.
        targets += QStringLiteral("| %1 (%2 cameras) / the bare client (%2 cameras), run by run | %3 |\n")
                       .arg(toolNames.first())
                       .arg(fleetCount)
                       .arg(shown(spreadOf(floor.toolVsFloor), 2, QStringLiteral("x")));
    }
    // The same samples for the JSON file, one object per tool, each value as a spread and not as
    // the single runs.
    QJsonArray targetResults;
    for (size_t t = 0; t < samples.size(); ++t) {
        const Samples &sample = samples[t];
        QJsonObject result {{QStringLiteral("tool"), toolNames.at(qsizetype(t))},
                            {QStringLiteral("runs"), runs},
                            {QStringLiteral("fleet_cameras"), fleetCount},
                            {QStringLiteral("night_cameras"), nightCount},
                            {QStringLiteral("one_camera_s"), spreadJson(spreadOf(sample.one))},
                            {QStringLiteral("fleet_s"), spreadJson(spreadOf(sample.fleet))},
                            {QStringLiteral("fleet_vs_ideal"), spreadJson(spreadOf(sample.ratio))},
                            {QStringLiteral("fleet_cpu_s"), spreadJson(spreadOf(sample.fleetCpu))},
                            {QStringLiteral("first_night_s"), spreadJson(spreadOf(sample.first))},
                            {QStringLiteral("next_night_s"), spreadJson(spreadOf(sample.next))},
                            {QStringLiteral("next_vs_first_night"), spreadJson(spreadOf(sample.nightRatio))},
                            {QStringLiteral("night_peak_mb"), spreadJson(spreadOf(sample.nightPeak))}};
        // The keys of the large backup are missing, not zero, for a tool that did not run it.
        if (!sample.big.empty()) {
            result.insert(QStringLiteral("big_cameras"), bigCount);
            result.insert(QStringLiteral("big_s"), spreadJson(spreadOf(sample.big)));
            result.insert(QStringLiteral("big_vs_ideal"), spreadJson(spreadOf(sample.bigRatio)));
            result.insert(QStringLiteral("big_cpu_s"), spreadJson(spreadOf(sample.bigCpu)));
            result.insert(QStringLiteral("big_peak_mb"), spreadJson(spreadOf(sample.bigPeak)));
        }
        targetResults.append(result);
    }

    // Heads both the printed report and the Markdown file, as the times mean little without the
    // delay, the number of processes and the CPUs.
    const QString machine = QStringLiteral("%1 distinct cameras over %2 camera processes, answering each request after %3 ms; "
                                           "%4 CPUs; Qt %5\n\n")
                                .arg(total)
                                .arg(cameras.size())
                                .arg(delay)
                                .arg(QThread::idealThreadCount())
                                .arg(QString::fromLatin1(qVersion()));
    const QString targetsTitle = QStringLiteral("\n## Targets\n\n");
    // The report is the only thing main itself prints to standard output; progress and failures go
    // to stderr, so the report can be redirected on its own.
    std::fputs(qPrintable(machine + table + targetsTitle + targets), stdout);
    // Part of the JSON even when the bare client did not run; the number of requests per camera is
    // then 0.
    const QJsonObject floorResult {{QStringLiteral("requests_per_camera"), int(paths.count('\n'))},
                                   {QStringLiteral("one_camera_s"), spreadJson(spreadOf(floor.one))},
                                   {QStringLiteral("fleet_s"), spreadJson(spreadOf(floor.fleet))},
                                   {QStringLiteral("fleet_vs_one"), spreadJson(spreadOf(floor.ratio))},
                                   {QStringLiteral("fleet_cpu_s"), spreadJson(spreadOf(floor.fleetCpu))},
                                   {QStringLiteral("tool_vs_floor"), spreadJson(spreadOf(floor.toolVsFloor))},
                                   {QStringLiteral("pooled_managers"), pooledManagers},
                                   {QStringLiteral("pooled_fleet_s"), spreadJson(spreadOf(floor.pooled))},
                                   {QStringLiteral("pooled_fleet_vs_one"), spreadJson(spreadOf(floor.pooledRatio))},
                                   {QStringLiteral("pooled_fleet_cpu_s"), spreadJson(spreadOf(floor.pooledCpu))}};
    // Three parts: the --jobs table, the target rows by tool, and the floor.
    if (parser.isSet(jsonOption))
        writeFile(parser.value(jsonOption), QJsonDocument(QJsonObject {{QStringLiteral("rows"), results},
                                                                       {QStringLiteral("targets"), targetResults},
                                                                       {QStringLiteral("floor"), floorResult}})
                                                .toJson());
    if (parser.isSet(markdownOption))
        writeFile(parser.value(markdownOption),
                  (QStringLiteral("# Fleet runs\n\n") + machine + table + targetsTitle + targets).toUtf8());

    // Only now may the cameras stop, as every run above needs them. They are ended one at a time,
    // each with up to 5 s before it is killed.
    for (Camera &camera : cameras) {
        camera.process->terminate();
        if (!camera.process->waitForFinished(5000))
            camera.process->kill();
    }
    // Timing never fails the run; a camera that failed does.
    return allOk ? 0 : 1;
}
