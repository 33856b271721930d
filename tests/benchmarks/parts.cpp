/*
 * Runs one part of a benchmark row in the calling process and returns its time, request count,
 * failures and peak memory. run() picks the routine by the row's family and the part's name. For
 * network rows the urls part must come first: it stores the paths that the library requests, and
 * the three baselines then send those same paths. The timed routines keep the fastest of their
 * repetitions, and takeMedian() lets a caller that made several separate runs put their median in
 * its place. Errors come back as a Result with ok false and a text.
 */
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

#include <algorithm>
#include <limits>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "benchcamera.h"

using Workload::Family;
using Workload::Row;

namespace Parts {

namespace {

// Small rows are repeated and the best run counts: one run of a few milliseconds is
// mostly noise. Request rows of ten thousand units and more run once or twice.
int repetitions(const Row &row, const Options &options)
{
    // A count of zero or less means that none was set. The benchmark's parent passes 1 for timed
    // parts, so "the fastest repetition" in the routines below is then that single run.
    return options.repetitions > 0 ? options.repetitions : repetitionsFor(row);
}

} // namespace

// The checks are in order of priority: a delayed camera gives 2 whatever the family or size. After
// that a load row gives 9 at size 9999, 5 at 10000 and 3 at 100000.
int repetitionsFor(const Row &row)
{
    // A camera that answers slowly makes the times long and steady.
    if (row.delayMs > 0)
        return 2;
    // Files are cheap to read again and their times are short, so they get more runs.
    if (row.family == Family::Load || row.family == Family::Save)
        return row.size < 10000 ? 9 : row.size < 100000 ? 5 : 3;
    // Capture and reset are weighed as three units per size step. A capture of size 300 is 900
    // units and runs 5 times, one of size 1000 is 3000 units and runs 3 times. The 3LL keeps the
    // product in 64 bits.
    const qint64 units = row.family == Family::Capture || row.family == Family::Reset ? 3LL * row.size : row.size;
    if (units < 1000)
        return 5;
    if (units < 10000)
        return 3;
    // The longest rows run twice: the machine's background load varies over a minute.
    return row.family == Family::Replay && units >= 100000 ? 2 : 1;
}

// The list is taken by value because it gets sorted here. Runs of 0.5, 0.3 and 0.4 s give 0.4 as
// seconds, 0.3 as min_s and 0.5 as max_s, while runs_s keeps the order 0.5, 0.3, 0.4.
void takeMedian(Result *result, QList<double> runs)
{
    // With no runs the result stays as it was, and the division and first() below never meet an
    // empty list.
    if (runs.isEmpty())
        return;
    // In the order they ran, so that a run can be set beside its baseline's of the same turn.
    QJsonArray all;
    for (double run : std::as_const(runs))
        all.append(run);
    std::sort(runs.begin(), runs.end());
    const qsizetype n = runs.size();
    // With an even count it is the mean of the two middle runs: of four, those at index 1 and 2.
    result->seconds = n % 2 ? runs.at(n / 2) : (runs.at(n / 2 - 1) + runs.at(n / 2)) / 2;
    result->extra.insert(QStringLiteral("runs_s"), all);
    result->extra.insert(QStringLiteral("min_s"), runs.first());
    result->extra.insert(QStringLiteral("max_s"), runs.last());
}

namespace {

// The common way out on errors. run() still adds the peak memory to such a result.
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

// Owns the camera of one part and has at most one running at a time. It keeps references to the
// row and the options, so both must outlive it.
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
        // Only a capture row reuses its camera, so only there do later repetitions skip the start.
        if (m_camera && !needsFreshCamera(m_row))
            return m_camera.get();
        m_camera.reset(); // the previous one stops first
        const QString state = Workload::cameraState(m_row, m_options.workDir);
        if (state.isEmpty()) {
            *error = QStringLiteral("cannot write the camera state in %1").arg(m_options.workDir);
            return nullptr;
        }
        // Held in a local pointer until it has started, so a failed start leaves the slot empty
        // and not with a dead camera that a later call would hand out.
        auto camera = std::make_unique<BenchCamera>(m_options.cameraProgram);
        if (!camera->start(state, QString(), error, m_row.delayMs))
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
    // Time of the operation alone. For a replay that is the sending, with the loading of the file
    // kept apart in setConfigSeconds.
    double seconds = 0;
    double setConfigSeconds = 0;
    qint64 requests = 0;
    qint64 failures = 0;
    bool finished = false; // the operation's terminal signal came (capture, replay)
    QStringList pending;   // replay only, when asked for
    // Filled by replays only: one sample when the queue is full, then more as requests go out.
    QJsonArray rssSamples;
};

// Each operation is expected to be over when its call returns: the timer is read on the next line,
// and no event loop is run here. With harvest set, a replay stops after queueing and hands out the
// requests unsent.
LibraryRun runLibrary(const Row &row, const Options &options, const QString &address, bool harvest)
{
    // Declared before kestrune, so it outlives it. The lambdas below write to it by reference for
    // as long as kestrune can emit.
    LibraryRun run;
    QNetworkAccessManager manager;
    // Uses the manager above, which has to be declared first so that it is destroyed last.
    Kestrune::Kestrune kestrune(&manager);
    kestrune.init(address, QString(), QString());
    QObject::connect(&kestrune, &Kestrune::Kestrune::requestFailed, [&run] { ++run.failures; });

    QElapsedTimer timer;
    switch (row.family) {
    case Family::Capture:
        // Connected before the call, as the signal has to arrive while getConfig() is still
        // running to be seen.
        QObject::connect(&kestrune, &Kestrune::Kestrune::getConfigFinished, [&run] { run.finished = true; });
        timer.start();
        kestrune.getConfig();
        run.seconds = timer.nsecsElapsed() / 1e9;
        break;
    case Family::Reset:
        timer.start();
        kestrune.resetConfig();
        run.seconds = timer.nsecsElapsed() / 1e9;
        // No closing signal is watched for a reset: the return of the call counts as the end, and
        // failed requests show in failures.
        run.finished = true;
        break;
    case Family::Replay: {
        // Fetched before the timer starts, so that getting the file in place is not measured.
        const QString file = Workload::configFile(row, options.replayKind, options.workDir);
        timer.start();
        // A refused file leaves finished false and pending empty, and the callers turn either into
        // an error.
        if (!kestrune.setConfig(file))
            return run;
        run.setConfigSeconds = timer.nsecsElapsed() / 1e9;
        // Leaves before startRequests(), so nothing goes out on the network.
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
                // Of 1000 requests, numbers 100, 500 and 1000 are sampled. Of 5 it is 1, 2 and 5,
                // since 10 % rounds down to 0 and is raised to 1. With a single request all three
                // samples fall on it. The 64-bit product keeps a large total from overflowing.
                if (sent == qMax(1, int(qint64(total) * percent / 100)))
                    run.rssSamples.append(QJsonObject{{QStringLiteral("at"), QStringLiteral("%1%").arg(percent)},
                                                      {QStringLiteral("sent"), sent},
                                                      {QStringLiteral("rss_kb"), currentRssKb()}});
            }
        });
        QObject::connect(&kestrune, &Kestrune::Kestrune::requestsFinished, [&run] { run.finished = true; });
        // The sending alone: the load is timed apart, and the baselines send the same
        // requests without reading any file.
        timer.start();
        kestrune.startRequests();
        run.seconds = timer.nsecsElapsed() / 1e9;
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
        // The work directory may be kept between runs, and lines of an earlier log would otherwise
        // end up in the new list.
        QFile::remove(logPath);
        QString error;
        BenchCamera camera(options.cameraProgram);
        if (!camera.start(Workload::cameraState(row, options.workDir), logPath, &error))
            return failure(error);
        const LibraryRun run = runLibrary(row, options, camera.address(), false);
        // Stopped before the log is read, so that no more lines can come in meanwhile.
        camera.stop();
        // The list has to stand for a complete library run, because the baselines are compared on
        // the same requests.
        if (!run.finished || run.failures > 0)
            return failure(QStringLiteral("the library run failed %1 requests").arg(run.failures));
        // The log's columns are separated by tabs, and only the first one, the path, is kept.
        for (const QString &line : Workload::readLines(logPath))
            paths.append(line.section(QLatin1Char('\t'), 0, 0));
    }
    if (paths.isEmpty())
        return failure(QStringLiteral("no requests to send"));
    // This file is the handover to the other parts, which run in processes of their own.
    if (!Workload::writeLines(Workload::urlFile(row, options.workDir), paths))
        return failure(QStringLiteral("cannot write the request list"));
    result.requests = paths.size();
    result.repetitions = 1;
    return result;
}

Result libraryNetworkPart(const Row &row, const Options &options)
{
    Result result;
    // Starts at the largest double, so that the first repetition replaces it in any case.
    result.seconds = std::numeric_limits<double>::max();
    CameraSlot cameras(row, options);
    double setConfigSeconds = std::numeric_limits<double>::max();
    QJsonArray samples;
    for (int i = 0; i < repetitions(row, options); ++i) {
        QString error;
        BenchCamera *camera = cameras.next(&error);
        if (!camera)
            return failure(error);
        const LibraryRun run = runLibrary(row, options, camera->address(), false);
        // Failed requests do not end the part, they are only counted. A missing end of the
        // operation does, since its time would mean nothing.
        if (!run.finished)
            return failure(QStringLiteral("the operation did not finish"));
        result.failures += run.failures;
        // Load time and memory samples are taken over together with the time, so that all three
        // describe the same repetition. Failures are summed over all repetitions instead.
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
    // The count comes from the stored request list, so the library reports the same number as its
    // baselines.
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
    for (int i = 0; i < repetitions(row, options); ++i) {
        QString error;
        BenchCamera *camera = cameras.next(&error);
        if (!camera)
            return failure(error);
        const QString prefix = QLatin1String("http://") + camera->address();
        // New for each repetition, so that no connection is carried over from the one before.
        QNetworkAccessManager manager;
        QElapsedTimer timer;
        timer.start();
        for (const QString &path : paths) {
            // Building the URL is inside the measured time here, unlike in floorPart, which
            // encodes its paths beforehand.
            QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(prefix + path, QUrl::TolerantMode)));
            // A reply that is already finished will not emit finished() again, and the loop would
            // wait for it forever.
            if (!reply->isFinished()) {
                QEventLoop loop;
                QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                loop.exec();
            }
            reply->readAll();
            // Qt reports HTTP error statuses such as 404 as reply errors too, so they count as
            // failures as well.
            if (reply->error() != QNetworkReply::NoError)
                ++result.failures;
            // Deleted right away, outside any slot of the reply, so that finished replies do not
            // pile up and raise the peak memory.
            delete reply;
        }
        result.seconds = qMin(result.seconds, timer.nsecsElapsed() / 1e9);
        ++result.repetitions;
    }
    return result;
}

// A minimal HTTP/1.1 client on a blocking socket: one kept-alive connection, a request
// written in one go, the answer read by its Content-Length (or chunks). What any client
// must at least do per request; nothing of Qt's network stack.
class RawClient
{
public:
    explicit RawClient(const QString &address)
    {
        const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
        m_host = address.toLatin1();
        m_port = quint16(address.mid(colon + 1).toUInt());
    }
    ~RawClient() { disconnect(); }
    // A copy would hold the same descriptor, and both destructors would close it.
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // Sends one GET and reads its whole answer; false when no answer could be read.
    bool get(const QByteArray &path, int *status)
    {
        // A kept-alive connection the camera closed meanwhile is opened again, once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // There is no connection before the first request, after an error, or when the last
            // answer announced its close.
            if (m_fd < 0 && !connectToCamera())
                return false;
            const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + m_host + "\r\n\r\n";
            if (writeAll(request) && readAnswer(status))
                return true;
            const bool answered = m_answerStarted;
            disconnect();
            if (answered)
                return false;
        }
        return false;
    }

private:
    bool connectToCamera()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return false;
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        // Port and address must be in network byte order. The connection goes to the loopback
        // address whatever host the address text names.
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Turns off Nagle's algorithm, so a small request is sent at once and does not wait for
        // earlier data to be acknowledged.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            // Closes the socket and sets m_fd back to -1, so that a later request does not write
            // to an unconnected socket.
            disconnect();
            return false;
        }
        m_buffer.clear();
        return true;
    }

    void disconnect()
    {
        // May be called at any time and more than once: with m_fd at -1 there is nothing to close.
        // The buffer goes too, as its bytes belong to the old connection.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_buffer.clear();
    }

    bool writeAll(const QByteArray &data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            // send() may take only a part of the data, hence the loop. MSG_NOSIGNAL turns a
            // connection closed by the other side into an error return, where SIGPIPE would end
            // the process.
            const ssize_t n = ::send(m_fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // More bytes into the buffer; false at the end of the connection.
    bool fill()
    {
        char chunk[65536];
        // Blocks until at least one byte is there. Zero means that the other side closed, a
        // negative value an error, and both end the reading.
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, n);
        m_answerStarted = true;
        return true;
    }

    bool readAnswer(int *status)
    {
        m_answerStarted = !m_buffer.isEmpty();
        qsizetype headerEnd;
        // The header may arrive in several pieces, so the search is repeated after each read until
        // the blank line is found.
        while ((headerEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!fill())
                return false;
        }
        // Header names may come in any case, so the searches below work on a lower-case copy. In
        // "http/1.1 200 ok" the three characters after the first space are the status, 200.
        const QByteArray head = m_buffer.left(headerEnd).toLower();
        // Drops the header and its blank line. What is left is the start of the body, which may
        // have come with the same read.
        m_buffer.remove(0, headerEnd + 4);
        *status = head.mid(head.indexOf(' ') + 1, 3).toInt();
        const bool close = head.contains("\r\nconnection: close");
        // Stays -1 without a Content-Length header, which is not the same as a length of 0, an
        // empty body.
        qsizetype length = -1;
        if (const qsizetype at = head.indexOf("\r\ncontent-length:"); at >= 0) {
            // The search starts behind the line break in front of the name. The last header line
            // has no '\r' after it, as head was cut there, so end is then -1 and mid() takes the
            // rest. 17 is the length of "\r\ncontent-length:".
            const qsizetype end = head.indexOf('\r', at + 2);
            length = head.mid(at + 17, end < 0 ? -1 : end - at - 17).trimmed().toLongLong();
        }
        // Tested before the length, so chunked encoding wins when an answer has both.
        if (head.contains("\r\ntransfer-encoding: chunked")) {
            for (;;) {
                qsizetype lineEnd;
                while ((lineEnd = m_buffer.indexOf("\r\n")) < 0) {
                    if (!fill())
                        return false;
                }
                // Chunk sizes are hexadecimal: "1a" is 26 bytes.
                const qsizetype size = m_buffer.left(lineEnd).trimmed().toLongLong(nullptr, 16);
                // A chunk is its size line, a line break, the data and another line break. For
                // "5\r\nhello\r\n" lineEnd is 1, so it takes 1 + 2 + 5 + 2 = 10 bytes to have it
                // whole.
                while (m_buffer.size() < lineEnd + 2 + size + 2) {
                    if (!fill())
                        return false;
                }
                m_buffer.remove(0, lineEnd + 2 + size + 2);
                // A chunk of size 0 ends the body. It is removed from the buffer first, so that
                // the next answer starts clean.
                if (size == 0)
                    break;
            }
        } else if (length >= 0) {
            while (m_buffer.size() < length) {
                if (!fill())
                    return false;
            }
            // The body is thrown away unread. Bytes beyond its length would stay in the buffer for
            // the next answer.
            m_buffer.remove(0, length);
        } else {
            // With neither a length nor chunks, the body ends where the connection ends, so
            // everything is read up to that point and the answer counts as complete.
            while (fill()) {
            }
            disconnect();
            return true;
        }
        // The other side will close after this answer, so the next get() has to open a new
        // connection.
        if (close)
            disconnect();
        return true;
    }

    QByteArray m_host;
    quint16 m_port = 0;
    // -1 means that there is no connection.
    int m_fd = -1;
    // Bytes that were received but not yet used up. They outlast a single call, because one read
    // may bring more than was asked for.
    QByteArray m_buffer;
    bool m_answerStarted = false;
};

Result floorPart(const Row &row, const Options &options)
{
    const QStringList paths = Workload::readLines(Workload::urlFile(row, options.workDir));
    if (paths.isEmpty())
        return failure(QStringLiteral("no request list; run the urls part first"));
    // Encoded before any timer starts, since RawClient sends its paths as they are and only the
    // exchange itself should be timed.
    QList<QByteArray> encoded;
    for (const QString &path : paths)
        encoded.append(QUrl(path, QUrl::TolerantMode).toEncoded());
    Result result;
    result.seconds = std::numeric_limits<double>::max();
    result.requests = paths.size();
    CameraSlot cameras(row, options);
    for (int i = 0; i < repetitions(row, options); ++i) {
        QString error;
        BenchCamera *camera = cameras.next(&error);
        if (!camera)
            return failure(error);
        // Connects only in its first get(), so opening the connection is part of the measured
        // time.
        RawClient client(camera->address());
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &path : std::as_const(encoded)) {
            int status = 0;
            // A request without a readable answer ends the whole part, while an answer with
            // another status than 200 is only counted.
            if (!client.get(path, &status))
                return failure(QStringLiteral("no answer to %1").arg(QString::fromLatin1(path)));
            if (status != 200)
                ++result.failures;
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
    for (int i = 0; i < repetitions(row, options); ++i) {
        QString error;
        BenchCamera *camera = cameras.next(&error);
        if (!camera)
            return failure(error);
        // Built anew for each repetition, because a fresh camera may listen on another address.
        QByteArray config;
        // Only a rough guess per entry that saves most of the regrowing. Longer URLs still fit.
        config.reserve(paths.size() * 200);
        const QByteArray prefix = "http://" + camera->address().toLatin1();
        for (qsizetype k = 0; k < paths.size(); ++k) {
            // "next" starts a new transfer with its options reset, which is why silent, globoff
            // and output are repeated for each URL. globoff makes curl take brackets and braces in
            // a URL literally.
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
        // Starting the curl process is part of the measured time, writing its config file is not.
        timer.start();
        curl.start(options.curlProgram, {QStringLiteral("-K"), configPath});
        if (!curl.waitForStarted(10000))
            return failure(QStringLiteral("cannot start %1: %2").arg(options.curlProgram, curl.errorString()));
        curl.waitForFinished(-1);
        // Read before the exit status is checked, so that only curl's own run is in it.
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
            return failure(QStringLiteral("curl failed with exit code %1").arg(curl.exitCode()));
        result.seconds = qMin(result.seconds, seconds);
        ++result.repetitions;
    }
    return result;
}

// Measures processConfig() for a load row. A save row has to load the file first as well, but only
// its saveConfig() counts.
Result libraryFilePart(const Row &row, const Options &options)
{
    const QString input = Workload::configFile(row, options.replayKind, options.workDir);
    const QString output = QDir(options.workDir).filePath(row.name + QLatin1String("-library.xml"));
    Result result;
    result.seconds = std::numeric_limits<double>::max();
    result.requests = row.size;
    for (int i = 0; i < repetitions(row, options); ++i) {
        Kestrune::Config config;
        QElapsedTimer timer;
        timer.start();
        if (!config.processConfig(input))
            return failure(QStringLiteral("processConfig refused %1").arg(input));
        double seconds = timer.nsecsElapsed() / 1e9;
        // A file read only in part would look fast, so the number of windows must match the row's
        // size. The check comes after the time was taken.
        if (config.getWindowList().size() != row.size)
            return failure(QStringLiteral("processConfig read %1 windows of %2").arg(config.getWindowList().size()).arg(row.size));
        if (row.family == Family::Save) {
            // Starts the clock again, and the load time in seconds is overwritten below.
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
    // Named apart from the library's output, so both files can stand in the same directory.
    const QString output = QDir(options.workDir).filePath(row.name + QLatin1String("-qdom.xml"));
    Result result;
    result.seconds = std::numeric_limits<double>::max();
    result.requests = row.size;
    for (int i = 0; i < repetitions(row, options); ++i) {
        QDomDocument document;
        QFile file(input);
        QElapsedTimer timer;
        timer.start();
        if (!file.open(QIODevice::ReadOnly))
            return failure(QStringLiteral("cannot read %1").arg(input));
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        // Both branches parse without namespace processing. The newer call returns a result
        // object, which has to be turned into a bool explicitly.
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
            // Building the text and converting it to UTF-8 are inside the measured time, along
            // with the write.
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(document.toString(1).toUtf8()) < 0)
                return failure(QStringLiteral("cannot write %1").arg(output));
            // QFile buffers its writes, so it is closed before the timer is read to have the last
            // bytes counted too.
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
    // Left out when empty, and fromJson() reads a missing entry back as empty, so nothing is lost
    // on the way.
    if (!error.isEmpty())
        object.insert(QStringLiteral("error"), error);
    if (!extra.isEmpty())
        object.insert(QStringLiteral("extra"), extra);
    return object;
}

// Missing or mistyped fields become false, 0 or empty. A line that was no valid JSON therefore
// gives a result with ok false.
Result Result::fromJson(const QJsonObject &object)
{
    Result result;
    result.ok = object.value(QStringLiteral("ok")).toBool();
    result.error = object.value(QStringLiteral("error")).toString();
    result.seconds = object.value(QStringLiteral("seconds")).toDouble();
    result.repetitions = object.value(QStringLiteral("repetitions")).toInt();
    // JSON numbers are read as doubles here, which hold whole numbers exactly up to 2^53, far
    // above any count or size met here.
    result.requests = qint64(object.value(QStringLiteral("requests")).toDouble());
    result.failures = qint64(object.value(QStringLiteral("failures")).toDouble());
    result.peakRssKb = qint64(object.value(QStringLiteral("peak_rss_kb")).toDouble());
    result.extra = object.value(QStringLiteral("extra")).toObject();
    return result;
}

// The names have to match those that run() tests for. The benchmark's parent runs the timed ones
// in this order within each round.
QStringList partsOf(Family family)
{
    if (Workload::isNetworkFamily(family))
        return {QStringLiteral("urls"), QStringLiteral("library"), QStringLiteral("qnam"), QStringLiteral("floor"),
                QStringLiteral("curl")};
    return {QStringLiteral("library"), QStringLiteral("qdom")};
}

// Runs one part to its end in this process. A name that does not belong to the row's family gives
// a failed result.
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
        else if (part == QLatin1String("floor"))
            result = floorPart(row, options);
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
    // Read last and for failed parts too. The peak covers the whole life of the process, so two
    // parts in one process would share the higher one.
    result.peakRssKb = peakRssKb();
    return result;
}

qint64 currentRssKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    // The second field of statm is the resident size in pages. With pages of 4096 bytes, 25000
    // pages give 25000 * 4 = 100000 KB. -1 means that the size could not be read.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields.at(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

qint64 peakRssKb()
{
    struct rusage usage = {};
    // RUSAGE_SELF leaves out child processes, so the curl part reports the memory of this process
    // and not that of curl.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

} // namespace Parts
