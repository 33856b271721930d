#ifndef KESTRUNE_TESTS_CAMERASIM_H
#define KESTRUNE_TESTS_CAMERASIM_H

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Starts the simulated camera on a free loopback port for one test and stops it again.
// The camera also stops by itself after a time bound, should a test crash. The port of a
// single camera stays bound here while this object lives: stopped, it is a camera that
// refuses every connection, and no other server is given its port.
class CameraSim
{
public:
    struct LogEntry {
        QString request; // raw path and query as received
        QString user;
        int status = 0;
    };

    CameraSim();
    ~CameraSim();

    CameraSim(const CameraSim &) = delete;
    CameraSim &operator=(const CameraSim &) = delete;

    // Starts with the given extra arguments, such as {"--state", path, "--auth", "digest"}.
    // The password, if any, goes through the environment, never the command line.
    bool start(const QStringList &arguments = {}, const QString &password = QString());
    // Starts @p count cameras in one process, each on a port of its own with its own state
    // (none written back); ports() and addresses() list them, requestsOf() each one's log.
    bool startMany(int count, const QStringList &arguments = {}, const QString &password = QString());
    void stop();
    // Lets the requests of the "held" fault have their answers.
    void release() const;

    int port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }
    QString address() const; // "127.0.0.1:<port>"
    QList<int> ports() const { return m_ports; }
    QStringList addresses() const;
    // The raw requests the camera at @p port answered, of a process started by startMany().
    QStringList requestsOf(int port) const;
    QString scheme() const { return m_tls ? QStringLiteral("https") : QStringLiteral("http"); } // by --tls-cert
    QString statePath() const; // where the camera writes its state back
    // What the camera truly stores, from its state file once stopped (here): not through
    // the CGI, which may list a password masked.
    QMap<QString, QString> stopAndReadState();

    // The request log so far.
    QList<LogEntry> log() const;
    QStringList requests() const; // just the raw requests, in order
    // The requests that were not listings, in order; with @p acceptedOnly, those answered 200 only.
    QStringList changeRequests(bool acceptedOnly = false) const;
    void clearLog() const;
    QString logPath() const { return m_dir.filePath(QStringLiteral("requests.log")); }

    // Lines of a list request of a group, sent with the given credentials (none by default),
    // read in the charset the reply names.
    QStringList list(const QString &group, const QString &user = QString(), const QString &password = QString()) const;
    // The body of that reply, byte for byte.
    QByteArray listBytes(const QString &group, const QString &user = QString(), const QString &password = QString()) const;

    // Every parameter name currently on the camera, from a list of the whole tree.
    QStringList parameterNames() const;

    QString standardError() const;

private:
    QByteArray fetchList(const QString &group, const QString &user, const QString &password, QByteArray *contentType) const;

    QProcess m_process;
    QTemporaryDir m_dir;
    int m_port = 0;
    QList<int> m_ports;
    bool m_tls = false;
    QList<int> m_heldPorts; // sockets bound to the ports of the cameras started
};

#endif // KESTRUNE_TESTS_CAMERASIM_H
