/*
 * Runs the simulated camera program as a child process and reads back what it did. Starting builds
 * the command line and environment, then waits for the listening lines on standard output, which
 * give the ports that addresses and list requests are built from. The request log and the state
 * file share one temporary folder. The log can be read at any time after a start, while the state
 * is read once the process has ended.
 */
#include "camerasim.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextStream>
#include <QUrl>

#include <csignal>

#include <unistd.h>

CameraSim::CameraSim() = default;

CameraSim::~CameraSim()
{
    // The process ends before its held port is given up and before the temporary folder goes with
    // the members. Held sockets are closed only here, not in stop(), so a stopped camera's port
    // stays taken.
    stop();
    for (const int fd : std::as_const(m_heldPorts))
        ::close(fd);
}

bool CameraSim::start(const QStringList &arguments, const QString &password)
{
    return startMany(1, arguments, password);
}

bool CameraSim::startMany(int count, const QStringList &arguments, const QString &password)
{
    QStringList args = {QStringLiteral("--exit-after"), QStringLiteral("600"),
                        QStringLiteral("--log"), m_dir.filePath(QStringLiteral("requests.log"))};
    // One camera listens on a port held here as well, so that once stopped it stays an
    // unreachable camera: no camera started meanwhile, by this test or one alongside, is
    // given its port.
    quint16 held = 0;
    // Only a single camera whose caller names no port or address gets a held port. Any other start
    // passes port 0 and learns the real numbers from the listening lines.
    if (count == 1 && !arguments.contains(QStringLiteral("--port")) && !arguments.contains(QStringLiteral("--bind"))) {
        const int fd = bindLoopbackPort(true, &held);
        if (fd < 0) {
            qWarning("no loopback port to hold for the simulated camera");
            return false;
        }
        m_heldPorts.append(fd);
        args += {QStringLiteral("--port"), QString::number(held), QStringLiteral("--shared-port")};
    } else {
        args += {QStringLiteral("--port"), QStringLiteral("0")};
    }
    // With several cameras no state file is asked for here, so stopAndReadState() gets nothing new
    // from such a run.
    if (count == 1)
        args += {QStringLiteral("--save-state"), statePath()};
    else
        args += {QStringLiteral("--cameras"), QString::number(count)};
    args += arguments;
    // A second start on the same object must not list the ports of the first.
    m_ports.clear();
    // Decides both scheme() and whether fetchList() accepts any certificate.
    m_tls = arguments.contains(QStringLiteral("--tls-cert"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value inherited from the user's shell must not reach the camera. A null password leaves
    // the variable unset; an empty one that is not null still sets it.
    env.remove(QStringLiteral("KESTRUNE_CAMERA_PASSWORD"));
    if (!password.isNull())
        env.insert(QStringLiteral("KESTRUNE_CAMERA_PASSWORD"), password);
    m_process.setProcessEnvironment(env);
    // Standard output is searched for ports, so error output must not mix into it.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(KESTRUNE_CAMERA_BIN), args);
    // Bounds far above a normal start: a loaded machine or a sanitizer build is slow.
    if (!m_process.waitForStarted(60000))
        return false;

    static const QRegularExpression listening(QStringLiteral("^Listening on .*:(\\d+)$"));
    QDeadlineTimer deadline(60000);
    QByteArray pending;
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken first, since waitForReadyRead() waits for new data. The
        // minimum of 1 covers a deadline that passes between the loop's check and this call.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            const QRegularExpressionMatch match = listening.match(line);
            if (match.hasMatch()) {
                m_ports.append(match.captured(1).toInt());
                m_port = m_ports.first();
                // With a count of 3, the first two lines only add their ports and the third one
                // returns. m_port stays the first port listed.
                if (m_ports.size() == count)
                    return true;
            }
        }
        // A process that has ended prints no more ports, so the rest of the minute is not waited
        // out.
        if (m_process.state() != QProcess::Running)
            break;
    }
    qWarning("simulated camera did not start: %s", m_process.readAllStandardError().constData());
    stop();
    return false;
}

void CameraSim::stop()
{
    // Makes a repeated call harmless: the destructor calls this again after a test has stopped the
    // camera itself.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Time for the state to be written and a sanitizer's report at exit; a kill loses both.
    m_process.terminate();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void CameraSim::release() const
{
    // Without a running process processId() is 0, and kill() with 0 signals the whole process
    // group, the test included.
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGUSR1);
}

QString CameraSim::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QStringList CameraSim::addresses() const
{
    QStringList addresses;
    for (const int port : m_ports)
        addresses.append(QStringLiteral("127.0.0.1:%1").arg(port));
    return addresses;
}

QStringList CameraSim::requestsOf(int port) const
{
    QStringList result;
    QFile file(m_dir.filePath(QStringLiteral("requests.log")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray wanted = QByteArray::number(port);
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // The fourth tab-separated field is the port, compared as text. Lines with another number
        // of fields are passed over, as is the empty piece after the last newline.
        if (fields.size() == 4 && fields.at(3) == wanted)
            result.append(QString::fromUtf8(fields.at(0)));
    }
    return result;
}

QString CameraSim::statePath() const
{
    return m_dir.filePath(QStringLiteral("state.json"));
}

QList<CameraSim::LogEntry> CameraSim::log() const
{
    QList<LogEntry> entries;
    QFile file(m_dir.filePath(QStringLiteral("requests.log")));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // value() gives an empty array for a missing field, so a short line yields an empty user
        // or status 0 instead of an out-of-range access.
        const QList<QByteArray> fields = line.split('\t');
        LogEntry entry;
        entry.request = QString::fromUtf8(fields.value(0));
        entry.user = QString::fromUtf8(fields.value(1));
        entry.status = fields.value(2).toInt();
        entries.append(entry);
    }
    return entries;
}

QStringList CameraSim::requests() const
{
    QStringList result;
    for (const LogEntry &entry : log())
        result.append(entry.request);
    return result;
}

QMap<QString, QString> CameraSim::stopAndReadState()
{
    // The state is written as the camera ends, so it has to stop first. A missing or unreadable
    // file gives an empty map.
    stop();
    QMap<QString, QString> values;
    const QJsonArray parameters =
        QJsonDocument::fromJson(readFile(statePath())).object().value(QLatin1String("parameters")).toArray();
    // The map sorts by name, so the camera's order is lost, and of two entries with one name the
    // later value stays.
    for (const QJsonValue &parameter : parameters)
        values.insert(parameter[QLatin1String("name")].toString(), parameter[QLatin1String("value")].toString());
    return values;
}

QStringList CameraSim::changeRequests(bool acceptedOnly) const
{
    QStringList result;
    for (const LogEntry &entry : log()) {
        if (!entry.request.contains(QLatin1String("action=list")) && (!acceptedOnly || entry.status == 200))
            result.append(entry.request);
    }
    return result;
}

void CameraSim::clearLog() const
{
    QFile file(m_dir.filePath(QStringLiteral("requests.log")));
    // Emptied in place rather than removed, so a process that has the log open still writes to the
    // same file.
    file.resize(0);
}

QStringList CameraSim::list(const QString &group, const QString &user, const QString &password) const
{
    QByteArray contentType;
    const QByteArray body = fetchList(group, user, password, &contentType);
    // In Latin-1 an é is the single byte E9, which is not valid UTF-8. A reply that names no
    // charset is read as UTF-8.
    const QString text = contentType.toLower().contains("iso-8859-1") ? QString::fromLatin1(body) : QString::fromUtf8(body);
    // "\r\n" comes first in the pattern, so that it counts as one break. "a=1\r\nb=2\r\n" splits
    // into "a=1", "b=2" and an empty piece, which is then dropped.
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray CameraSim::listBytes(const QString &group, const QString &user, const QString &password) const
{
    return fetchList(group, user, password, nullptr);
}

QByteArray CameraSim::fetchList(const QString &group, const QString &user, const QString &password, QByteArray *contentType) const
{
    QNetworkAccessManager manager;
    QUrl url(QStringLiteral("%1://%2/axis-cgi/admin/param.cgi?action=list&group=%3").arg(scheme(), address(), group));
    // Set apart from the URL string, so that a colon or @ in them is not read as part of the
    // address.
    if (!user.isEmpty())
        url.setUserName(user);
    if (!password.isEmpty())
        url.setPassword(password);
    QNetworkRequest request(url);
    // Generous: a camera under a test's flood, built with sanitizers on a shared machine,
    // may take many seconds before it gets to this request.
    request.setTransferTimeout(120000);
    QNetworkReply *reply = manager.get(request);
    // The tests' own look at the state: whatever certificate the camera was given.
    if (m_tls)
        reply->ignoreSslErrors();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished would not emit the signal again, and the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec();
    // Errors are not reported to the caller: a refused or timed-out request yields whatever body
    // arrived, possibly none.
    const QByteArray body = reply->readAll();
    if (contentType)
        *contentType = reply->rawHeader("Content-Type");
    delete reply;
    return body;
}

QStringList CameraSim::parameterNames() const
{
    QStringList names;
    // The lists are asked for without credentials, so the camera must allow that. A name ends at
    // the first equals sign: "A.B=x=y" gives "A.B".
    for (const QString &group : {QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServers"),
                                 QStringLiteral("Event")}) {
        for (const QString &line : list(group)) {
            if (line.startsWith(QLatin1Char('#')))
                continue;
            names.append(line.section(QLatin1Char('='), 0, 0));
        }
    }
    return names;
}

QString CameraSim::standardError() const
{
    // Reading takes the text out of the process's buffer, hence the cast, and a second call
    // returns only what came since.
    return QString::fromUtf8(const_cast<QProcess &>(m_process).readAllStandardError());
}
