#ifndef KESTRUNE_CLI_CAMERARUN_H
#define KESTRUNE_CLI_CAMERARUN_H

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QString>

#include <memory>

#include <Kestrune/camera.h>

#include "cameraaccess.h"

namespace KestruneCli {

struct Options;
class InterruptWatcher;

// One camera of a command, reached through the library's jobs: set up as every camera is
// (CameraAccess), its failed requests counted and said as they come with --verbose, the
// Basic-over-HTTP warning said once, and an interrupt stopping the job under way after its
// request in flight.
class CameraRun
{
public:
    explicit CameraRun(const Options &options);
    ~CameraRun();

    // Sets the camera up; ExitOk, or the status to end with after saying why.
    int setUp();

    Kestrune::Camera &camera() { return *m_camera; }

    // Starts @p job and returns once it finished.
    void run(Kestrune::Job *job);
    // run(), for a reading after a failed change: its failures are not counted, nor said
    // (the change's are).
    void readBack(Kestrune::Job *job);

    int failureCount() const { return m_failures; }
    // Why a plan refused to be made ("not sent: ..."), or empty: no failed request, as
    // nothing was sent.
    const QString &refusal() const { return m_refusal; }
    // The failed requests so far, as the report lists them.
    const QJsonArray &failures() const { return m_failureList; }
    bool interrupted() const;
    // Whether a job ended on a camera that cannot be used (unreachable or silent, login or certificate refused).
    bool cameraProblem() const { return m_cameraProblem; }
    // ExitOk, ExitRequestsFailed, ExitCameraProblem, or the interrupt's status.
    int status() const;

    // The failures on stderr: one line for one, otherwise a count and the first; then
    // what to check.
    void reportFailures() const;

private:
    void failed(const QString &url, const QString &error);
    void wait(Kestrune::Job *job);

    const Options &m_options;
    CameraAccess m_access;
    QNetworkAccessManager m_manager;
    std::unique_ptr<Kestrune::Camera> m_camera;
    std::unique_ptr<InterruptWatcher> m_interrupts;
    Kestrune::Job *m_job = nullptr; // the job under way
    int m_failures = 0;
    QJsonArray m_failureList;
    bool m_cameraProblem = false;
    QString m_first;
    QString m_firstError;
    QString m_hint;
    QString m_refusal;
    bool m_firstTransport = false;
};

// A camera's failed requests on stderr, as a single command ends: one line for one,
// otherwise a count and the first; then the hint, or where no HTTP answer came the other
// scheme's.
void printFailures(const Options &options, int failures, const QString &first, const QString &hint, bool firstTransport,
                   const CameraAccess &access);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CAMERARUN_H
