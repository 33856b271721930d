/*
 * Runs the simulated camera program as a child process and learns its address from what it prints.
 * The login and the faults are only stored, and start() turns them into arguments and environment,
 * so they have to be set before it. start() then reads the child's output until the camera
 * announces its address, which stays in m_address until a later start replaces it. stop() ends the
 * child and is also what the destructor calls.
 */
#include "benchcamera.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

namespace {
// Far above the longest row, yet a camera left behind by a crash still goes away.
const char SelfStopSeconds[] = "900";
}

BenchCamera::BenchCamera(const QString &program)
    : m_program(program)
{
}

BenchCamera::~BenchCamera()
{
    stop();
}

void BenchCamera::setLogin(const QString &scheme, const QString &user, const QString &password)
{
    m_scheme = scheme;
    m_user = user;
    m_password = password;
}

bool BenchCamera::start(const QString &statePath, const QString &logPath, QString *error, int delayMs)
{
    // Port 0 lets the system pick a free port, so the real one is known only from the line the
    // camera prints.
    QStringList arguments = {QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                             QStringLiteral("0"), QStringLiteral("--exit-after"), QLatin1String(SelfStopSeconds)};
    if (!statePath.isEmpty())
        arguments << QStringLiteral("--state") << statePath;
    if (!logPath.isEmpty())
        arguments << QStringLiteral("--log") << logPath;
    if (delayMs > 0)
        arguments << QStringLiteral("--fault") << QStringLiteral("param.cgi=delay:%1").arg(delayMs);
    for (const QString &fault : m_faults)
        arguments << QStringLiteral("--fault") << fault;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out first, so that a password inherited from the benchmark's own environment does not
    // reach a camera started without a login.
    environment.remove(QStringLiteral("KESTRUNE_CAMERA_PASSWORD"));
    if (!m_scheme.isEmpty()) {
        arguments << QStringLiteral("--auth") << m_scheme << QStringLiteral("--user") << m_user;
        environment.insert(QStringLiteral("KESTRUNE_CAMERA_PASSWORD"), m_password);
    }
    m_process.setProcessEnvironment(environment);

    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(m_program, arguments);
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(m_program, m_process.errorString());
        return false;
    }
    // A large state takes a moment to load before the camera listens.
    const QDeadlineTimer deadline(60000);
    QByteArray seen;
    while (!deadline.hasExpired()) {
        // A line already buffered is read before waiting for more. The wait is at least 1 ms even
        // when the deadline has just run out.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // A camera that has exited ends the loop at once instead of using up the whole minute.
            if (m_process.state() != QProcess::Running)
                break;
            continue;
        }
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            seen += line + '\n';
            if (line.startsWith("Listening on ")) {
                m_address = QString::fromLatin1(line.mid(int(qstrlen("Listening on "))));
                return true;
            }
        }
    }
    *error = QStringLiteral("the camera did not start listening: %1").arg(QString::fromLocal8Bit(seen));
    stop();
    return false;
}

void BenchCamera::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
