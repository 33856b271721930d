#include "parts.h"

#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>

#include <Kestrune/config.h>
#include <Kestrune/kestrune.h>

#include <limits>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

#include "benchcamera.h"

using Workload::Family;
using Workload::Row;

namespace Parts {

namespace {

// Small rows are repeated and the best run counts: one run of a few milliseconds is
// mostly noise. Request rows of ten thousand units and more run once or twice.
int repetitionsFor(const Row &row)
{
    // Files are cheap to read again and their times are short, so they get more runs.
    if (row.family == Family::Load || row.family == Family::Save)
        return row.size < 10000 ? 9 : row.size < 100000 ? 5 : 3;
    const qint64 units = row.family == Family::Capture || row.family == Family::Reset ? 3LL * row.size : row.size;
    if (units < 1000)
        return 5;
    if (units < 10000)
        return 3;
    // The longest rows run twice: the machine's background load varies over a minute.
    return row.family == Family::Replay && units >= 100000 ? 2 : 1;
}

Result failure(const QString &error)
{
    Result result;
    result.ok = false;
    result.error = error;
    return result;
}

// Capture leaves the camera as it was; reset and replay change it, so each of their
// repetitions gets a fresh camera.
bool needsFreshCamera(const Row &row)
{
    return row.family != Family::Capture;
}

class CameraSlot
{
public:
    CameraSlot(const Row &row, const Options &options)
        : m_row(row)
        , m_options(options)
    {
    }

    // A camera ready for the next repetition, or null (with @p error set).
    BenchCamera *next(QString *error)
    {
        if (m_camera && !needsFreshCamera(m_row))
            return m_camera.get();
        m_camera.reset(); // the previous one stops first
        const QString state = Workload::cameraState(m_row, m_options.workDir);
        if (state.isEmpty()) {
            *error = QStringLiteral("cannot write the camera state in %1").arg(m_options.workDir);
            return nullptr;
        }
        auto camera = std::make_unique<BenchCamera>(m_options.cameraProgram);
        if (!camera->start(state, QString(), error))
            return nullptr;
        m_camera = std::move(camera);
        return m_camera.get();
    }

private:
    const Row &m_row;
    const Options &m_options;
    std::unique_ptr<BenchCamera> m_camera;
};

// Runs the row's library operation once against @p address; returns the failures.
struct LibraryRun
{
    double seconds = 0;
    double setConfigSeconds = 0;
    qint64 requests = 0;
    qint64 failures = 0;
    bool finished = false; // the operation's terminal signal came (capture, replay)
    QStringList pending;   // replay only, when asked for
    QJsonArray rssSamples;
};

LibraryRun runLibrary(const Row &row, const Options &options, const QString &address, bool harvest)
{
    LibraryRun run;
    QNetworkAccessManager manager;
    Kestrune::Kestrune kestrune(&manager);
    kestrune.init(address, QString(), QString());
    QObject::connect(&kestrune, &Kestrune::Kestrune::requestFailed, [&run] { ++run.failures; });

    QElapsedTimer timer;
    switch (row.family) {
    case Family::Capture:
        QObject::connect(&kestrune, &Kestrune::Kestrune::getConfigFinished, [&run] { run.finished = true; });
        timer.start();
        kestrune.getConfig();
        run.seconds = timer.nsecsElapsed() / 1e9;
        break;
    case Family::Reset:
        timer.start();
        kestrune.resetConfig();
        run.seconds = timer.nsecsElapsed() / 1e9;
        run.finished = true;
        break;
    case Family::Replay: {
        const QString file = Workload::configFile(row, options.replayKind, options.workDir);
        timer.start();
        if (!kestrune.setConfig(file))
            return run;
        run.setConfigSeconds = timer.nsecsElapsed() / 1e9;
        if (harvest) {
            run.pending = kestrune.pendingRequests();
            return run;
        }
        // Resident memory at 10 %, 50 % and 100 % of the drain: it must not grow per request.
        run.rssSamples.append(QJsonObject{{QStringLiteral("at"), QStringLiteral("queued")},
                                          {QStringLiteral("rss_kb"), currentRssKb()}});
        QObject::connect(&kestrune, &Kestrune::Kestrune::requestProgress, [&run](int sent, int total) {
            run.requests = sent;
            for (int percent : {10, 50, 100}) {
                if (sent == qMax(1, int(qint64(total) * percent / 100)))
                    run.rssSamples.append(QJsonObject{{QStringLiteral("at"), QStringLiteral("%1%").arg(percent)},
                                                      {QStringLiteral("sent"), sent},
                                                      {QStringLiteral("rss_kb"), currentRssKb()}});
            }
        });
        QObject::connect(&kestrune, &Kestrune::Kestrune::requestsFinished, [&run] { run.finished = true; });
        timer.start();
        kestrune.startRequests();
        run.seconds = run.setConfigSeconds + timer.nsecsElapsed() / 1e9;
        break;
    }
    default:
        break;
    }
    return run;
}

// The request list of one library run: from the camera's log for capture and reset,
// from the queue for a replay.
Result harvestPart(const Row &row, const Options &options)
{
    Result result;
    QStringList paths;
    if (row.family == Family::Replay) {
        // Nothing is sent: the address only has to look right.
        const LibraryRun run = runLibrary(row, options, QStringLiteral("127.0.0.1:9"), true);
        for (const QString &url : run.pending)
            paths.append(Workload::pathAndQuery(url));
    } else {
        const QString logPath = QDir(options.workDir).filePath(row.name + QLatin1String(".log"));
        QFile::remove(logPath);
        QString error;
        BenchCamera camera(options.cameraProgram);
        if (!camera.start(Workload::cameraState(row, options.workDir), logPath, &error))
            return failure(error);
        const LibraryRun run = runLibrary(row, options, camera.address(), false);
        camera.stop();
        if (!run.finished || run.failures > 0)
            return failure(QStringLiteral("the library run failed %1 requests").arg(run.failures));
        for (const QString &line : Workload::readLines(logPath))
            paths.append(line.section(QLatin1Char('\t'), 0, 0));
    }
    if (paths.isEmpty())
        return failure(QStringLiteral("no requests to send"));
    if (!Workload::writeLines(Workload::urlFile(row, options.workDir), paths))
        return failure(QStringLiteral("cannot write the request list"));
    result.requests = paths.size();
    result.repetitions = 1;
    return result;
}

Result libraryNetworkPart(const Row &row, const Options &options)
{
    Result result;
    result.seconds = std::numeric_limits<double>::max();
    CameraSlot cameras(row, options);
    double setConfigSeconds = std::numeric_limits<double>::max();
    QJsonArray samples;
    for (int i = 0; i < repetitionsFor(row); ++i) {
        QString error;
        BenchCamera *camera = cameras.next(&error);
        if (!camera)
            return failure(error);
        const LibraryRun run = runLibrary(row, options, camera->address(), false);
        if (!run.finished)
            return failure(QStringLiteral("the operation did not finish"));
        result.failures += run.failures;
        if (run.seconds < result.seconds) {
            result.seconds = run.seconds;
            setConfigSeconds = run.setConfigSeconds;
            samples = run.rssSamples;
        }
        ++result.repetitions;
    }
    if (row.family == Family::Replay) {
        result.extra.insert(QStringLiteral("set_config_s"), setConfigSeconds);
        result.extra.insert(QStringLiteral("rss_samples"), samples);
    }
    result.requests = Workload::readLines(Workload::urlFile(row, options.workDir)).size();
    return result;
}

// The bare transport: one GET after the other, each waited for in its own event loop.
Result qnamPart(const Row &row, const Options &options)
{
    const QStringList paths = Workload::readLines(Workload::urlFile(row, options.workDir));
    if (paths.isEmpty())
        return failure(QStringLiteral("no request list; run the urls part first"));
    Result result;
    result.seconds = std::numeric_limits<double>::max();
    result.requests = paths.size();
    CameraSlot cameras(row, options);
    for (int i = 0; i < repetitionsFor(row); ++i) {
        QString error;
        BenchCamera *camera = cameras.next(&error);
        if (!camera)
            return failure(error);
        const QString prefix = QLatin1String("http://") + camera->address();
        QNetworkAccessManager manager;
        QElapsedTimer timer;
        timer.start();
        for (const QString &path : paths) {
            QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(prefix + path, QUrl::TolerantMode)));
            if (!reply->isFinished()) {
                QEventLoop loop;
                QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                loop.exec();
            }
            reply->readAll();
            if (reply->error() != QNetworkReply::NoError)
                ++result.failures;
            delete reply;
        }
        result.seconds = qMin(result.seconds, timer.nsecsElapsed() / 1e9);
        ++result.repetitions;
    }
    return result;
}

// The same requests from one curl process, which keeps its connection alive between them.
Result curlPart(const Row &row, const Options &options)
{
    const QStringList paths = Workload::readLines(Workload::urlFile(row, options.workDir));
    if (paths.isEmpty())
        return failure(QStringLiteral("no request list; run the urls part first"));
    Result result;
    result.seconds = std::numeric_limits<double>::max();
    result.requests = paths.size();
    const QString configPath = QDir(options.workDir).filePath(row.name + QLatin1String(".curl"));
    CameraSlot cameras(row, options);
    for (int i = 0; i < repetitionsFor(row); ++i) {
        QString error;
        BenchCamera *camera = cameras.next(&error);
        if (!camera)
            return failure(error);
        QByteArray config;
        config.reserve(paths.size() * 200);
        const QByteArray prefix = "http://" + camera->address().toLatin1();
        for (qsizetype k = 0; k < paths.size(); ++k) {
            if (k > 0)
                config += "next\n";
            config += "silent\ngloboff\nurl = \"" + prefix + paths.at(k).toUtf8() + "\"\noutput = \"/dev/null\"\n";
        }
        QSaveFile file(configPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(config) < 0 || !file.commit())
            return failure(QStringLiteral("cannot write %1").arg(configPath));

        QProcess curl;
        curl.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        curl.start(options.curlProgram, {QStringLiteral("-K"), configPath});
        if (!curl.waitForStarted(10000))
            return failure(QStringLiteral("cannot start %1: %2").arg(options.curlProgram, curl.errorString()));
        curl.waitForFinished(-1);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
            return failure(QStringLiteral("curl failed with exit code %1").arg(curl.exitCode()));
        result.seconds = qMin(result.seconds, seconds);
        ++result.repetitions;
    }
    return result;
}

Result libraryFilePart(const Row &row, const Options &options)
{
    const QString input = Workload::configFile(row, options.replayKind, options.workDir);
    const QString output = QDir(options.workDir).filePath(row.name + QLatin1String("-library.xml"));
    Result result;
    result.seconds = std::numeric_limits<double>::max();
    result.requests = row.size;
    for (int i = 0; i < repetitionsFor(row); ++i) {
        Kestrune::Config config;
        QElapsedTimer timer;
        timer.start();
        if (!config.processConfig(input))
            return failure(QStringLiteral("processConfig refused %1").arg(input));
        double seconds = timer.nsecsElapsed() / 1e9;
        if (config.getWindowList().size() != row.size)
            return failure(QStringLiteral("processConfig read %1 windows of %2").arg(config.getWindowList().size()).arg(row.size));
        if (row.family == Family::Save) {
            timer.start();
            if (!config.saveConfig(output))
                return failure(QStringLiteral("saveConfig failed"));
            seconds = timer.nsecsElapsed() / 1e9;
        }
        result.seconds = qMin(result.seconds, seconds);
        ++result.repetitions;
    }
    return result;
}

// Plain QtXml on the same file: parse it, and write it back with one-space indentation.
Result qdomPart(const Row &row, const Options &options)
{
    const QString input = Workload::configFile(row, options.replayKind, options.workDir);
    const QString output = QDir(options.workDir).filePath(row.name + QLatin1String("-qdom.xml"));
    Result result;
    result.seconds = std::numeric_limits<double>::max();
    result.requests = row.size;
    for (int i = 0; i < repetitionsFor(row); ++i) {
        QDomDocument document;
        QFile file(input);
        QElapsedTimer timer;
        timer.start();
        if (!file.open(QIODevice::ReadOnly))
            return failure(QStringLiteral("cannot read %1").arg(input));
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        const bool parsed = bool(document.setContent(&file, QDomDocument::ParseOption::Default));
#else
        const bool parsed = document.setContent(&file, false);
#endif
        if (!parsed)
            return failure(QStringLiteral("cannot parse %1").arg(input));
        double seconds = timer.nsecsElapsed() / 1e9;
        file.close();
        if (row.family == Family::Save) {
            QFile out(output);
            timer.start();
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(document.toString(1).toUtf8()) < 0)
                return failure(QStringLiteral("cannot write %1").arg(output));
            out.close();
            seconds = timer.nsecsElapsed() / 1e9;
        }
        result.seconds = qMin(result.seconds, seconds);
        ++result.repetitions;
    }
    return result;
}

} // namespace

QJsonObject Result::toJson() const
{
    QJsonObject object{{QStringLiteral("ok"), ok},
                       {QStringLiteral("seconds"), seconds},
                       {QStringLiteral("repetitions"), repetitions},
                       {QStringLiteral("requests"), requests},
                       {QStringLiteral("failures"), failures},
                       {QStringLiteral("peak_rss_kb"), peakRssKb}};
    if (!error.isEmpty())
        object.insert(QStringLiteral("error"), error);
    if (!extra.isEmpty())
        object.insert(QStringLiteral("extra"), extra);
    return object;
}

Result Result::fromJson(const QJsonObject &object)
{
    Result result;
    result.ok = object.value(QStringLiteral("ok")).toBool();
    result.error = object.value(QStringLiteral("error")).toString();
    result.seconds = object.value(QStringLiteral("seconds")).toDouble();
    result.repetitions = object.value(QStringLiteral("repetitions")).toInt();
    result.requests = qint64(object.value(QStringLiteral("requests")).toDouble());
    result.failures = qint64(object.value(QStringLiteral("failures")).toDouble());
    result.peakRssKb = qint64(object.value(QStringLiteral("peak_rss_kb")).toDouble());
    result.extra = object.value(QStringLiteral("extra")).toObject();
    return result;
}

QStringList partsOf(Family family)
{
    if (Workload::isNetworkFamily(family))
        return {QStringLiteral("urls"), QStringLiteral("library"), QStringLiteral("qnam"), QStringLiteral("curl")};
    return {QStringLiteral("library"), QStringLiteral("qdom")};
}

Result run(const Row &row, const QString &part, const Options &options)
{
    Result result;
    if (Workload::isNetworkFamily(row.family)) {
        if (part == QLatin1String("urls"))
            result = harvestPart(row, options);
        else if (part == QLatin1String("library"))
            result = libraryNetworkPart(row, options);
        else if (part == QLatin1String("qnam"))
            result = qnamPart(row, options);
        else if (part == QLatin1String("curl"))
            result = curlPart(row, options);
        else
            result = failure(QStringLiteral("no part '%1' in row %2").arg(part, row.name));
    } else {
        if (part == QLatin1String("library"))
            result = libraryFilePart(row, options);
        else if (part == QLatin1String("qdom"))
            result = qdomPart(row, options);
        else
            result = failure(QStringLiteral("no part '%1' in row %2").arg(part, row.name));
    }
    result.peakRssKb = peakRssKb();
    return result;
}

qint64 currentRssKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields.at(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

qint64 peakRssKb()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

} // namespace Parts
