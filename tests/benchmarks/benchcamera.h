#ifndef KESTRUNE_BENCH_BENCHCAMERA_H
#define KESTRUNE_BENCH_BENCHCAMERA_H

#include <QProcess>
#include <QString>
#include <QStringList>

// One simulated camera on a free loopback port, for one measurement.
// It stops by itself after a time bound, should the benchmark die first.
class BenchCamera
{
public:
    explicit BenchCamera(const QString &program);
    ~BenchCamera();

    BenchCamera(const BenchCamera &) = delete;
    BenchCamera &operator=(const BenchCamera &) = delete;

    // Every later start asks for this login ("basic" or "digest"); the password goes to
    // the camera through its environment, never its command line.
    void setLogin(const QString &scheme, const QString &user, const QString &password);
    // Every later start misbehaves as these --fault patterns say.
    void setFaults(const QStringList &faults) { m_faults = faults; }

    // Starts from @p statePath; with @p logPath, the camera logs every request there.
    // With @p delayMs, every answer comes that much later.
    bool start(const QString &statePath, const QString &logPath, QString *error, int delayMs = 0);
    void stop();

    QString address() const { return m_address; } // "127.0.0.1:<port>"

private:
    QString m_program;
    QProcess m_process;
    QString m_address;
    QString m_scheme;
    QString m_user;
    QString m_password;
    QStringList m_faults;
};

#endif // KESTRUNE_BENCH_BENCHCAMERA_H
