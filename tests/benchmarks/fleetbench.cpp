// kestrune-bench-fleet: how much --jobs shortens a run over an inventory. It starts
// simulated cameras that answer every request after a fixed delay, as cameras on a
// network do, and times `kestrune capture` and `kestrune replay` over all of them, one
// camera at a time and several at a time.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Camera {
    std::unique_ptr<QProcess> process;
    QString address;
};

bool startCamera(const QString &program, const QString &state, int delayMs, Camera *camera, QString *error)
{
    camera->process = std::make_unique<QProcess>();
    QStringList arguments = {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--exit-after"),
                             QStringLiteral("900"), QStringLiteral("--state"), state};
    if (delayMs > 0)
        arguments += {QStringLiteral("--fault"), QStringLiteral("param.cgi=delay:%1").arg(delayMs)};
    camera->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera->process->start(program, arguments);
    if (!camera->process->waitForStarted(10000)) {
        *error = camera->process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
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

struct Timing {
    bool ok = false;
    double seconds = 0;
    QString error;
};

Timing runTool(const QString &tool, const QStringList &arguments)
{
    Timing timing;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(tool, arguments);
    process.closeWriteChannel();
    if (!process.waitForStarted(10000) || !process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished(5000);
        timing.error = QStringLiteral("did not run to the end");
        return timing;
    }
    timing.seconds = timer.nsecsElapsed() / 1e9;
    const QJsonObject report = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    timing.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!timing.ok)
        timing.error = QStringLiteral("exit status %1, %2 of %3 cameras failed")
                           .arg(process.exitCode())
                           .arg(report.value(QStringLiteral("summary")).toObject().value(QStringLiteral("failed")).toInt())
                           .arg(report.value(QStringLiteral("summary")).toObject().value(QStringLiteral("cameras")).toInt());
    return timing;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) >= 0 && file.commit();
}

} // namespace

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
    parser.addOptions({quickOption, camerasOption, jobsOption, delayOption, toolOption, cameraOption, stateOption,
                       replayOption, jsonOption, markdownOption});
    parser.process(app);

    const bool quick = parser.isSet(quickOption);
    const int count = quick ? 8 : parser.value(camerasOption).toInt();
    const int delay = parser.value(delayOption).toInt();
    QList<int> jobList;
    for (const QString &jobs : (quick ? QStringLiteral("1,4") : parser.value(jobsOption)).split(QLatin1Char(',')))
        jobList.append(jobs.toInt());
    if (count < 1 || count > 1000 || delay < 0 || jobList.contains(0)) {
        std::fprintf(stderr, "kestrune-bench-fleet: bad --cameras, --delay or --jobs\n");
        return 2;
    }

    QTemporaryDir work;
    std::vector<Camera> cameras(static_cast<size_t>(count));
    QByteArray inventory;
    for (int i = 0; i < count; ++i) {
        QString error;
        if (!startCamera(parser.value(cameraOption), parser.value(stateOption), delay, &cameras[size_t(i)], &error)) {
            std::fprintf(stderr, "kestrune-bench-fleet: camera %d: %s\n", i, qPrintable(error));
            return 1;
        }
        inventory += QStringLiteral("cam%1 %2\n").arg(i, 3, 10, QLatin1Char('0')).arg(cameras[size_t(i)].address).toUtf8();
    }
    const QString inventoryPath = work.filePath(QStringLiteral("inventory"));
    writeFile(inventoryPath, inventory);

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
        double serial = 0;
        for (const Row &other : std::as_const(rows)) {
            if (other.command == row.command && other.jobs == 1)
                serial = other.timing.seconds;
        }
        const double speedUp = serial > 0 && row.timing.seconds > 0 ? serial / row.timing.seconds : 0;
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
    const QString machine = QStringLiteral("%1 cameras answering each request after %2 ms; %3 CPUs; Qt %4\n\n")
                                .arg(count)
                                .arg(delay)
                                .arg(QThread::idealThreadCount())
                                .arg(QString::fromLatin1(qVersion()));
    std::fputs(qPrintable(machine + table), stdout);
    if (parser.isSet(jsonOption))
        writeFile(parser.value(jsonOption), QJsonDocument(QJsonObject {{QStringLiteral("rows"), results}}).toJson());
    if (parser.isSet(markdownOption))
        writeFile(parser.value(markdownOption), (QStringLiteral("# Fleet runs\n\n") + machine + table).toUtf8());

    for (Camera &camera : cameras) {
        camera.process->terminate();
        if (!camera.process->waitForFinished(5000))
            camera.process->kill();
    }
    // Timing never fails the run; a camera that failed does.
    return allOk ? 0 : 1;
}
