#ifndef KESTRUNE_CLI_CAMERASESSION_H
#define KESTRUNE_CLI_CAMERASESSION_H

#include "cli.h"
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <Kestrune/camera.h>
#include <Kestrune/config.h>
#include <Kestrune/configuration.h>
#include <Kestrune/kestrune.h>
#include "cameraaccess.h"
#include "cameraprobe.h"
#include "camerarun.h"
#include "jsonreport.h"
#include "knowncameras.h"
#include <Kestrune/objectkinds.h>
#include "terminal.h"
#include "cli.h"

namespace KestruneCli {

// The configuration's object kinds, as the library knows them: element name in the
// file, and how people call them.
struct Kind {
    QString element;
    QString label;
};

inline const QList<Kind> &kinds()
{
    static const QList<Kind> list = [] {
        QList<Kind> result;
        for (const Kestrune::KindName &kind : Kestrune::KindNames)
            result.append({QString::fromLatin1(kind.element), QString::fromLatin1(kind.label)});
        return result;
    }();
    return list;
}


inline QString failureLine(const QString &url, const QString &error)
{
    QString shownUrl = url;
    if (shownUrl.size() > 300)
        shownUrl = shownUrl.left(297) + QLatin1String("...");
    return printable(shownUrl + QLatin1String(": ") + error);
}

// The status of a command that did not go on: the interrupt's when one came, else @p otherwise.
inline int unlessInterrupted(int otherwise)
{
    return interruptSignal() != 0 ? ExitInterrupted + interruptSignal() : otherwise;
}

inline QString counted(int count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// What a reset removes, by kind, as the camera lists it.
struct ResetCounts {
    int windows = 0;
    int servers = 0;
    int events = 0;

    int total() const { return windows + servers + events; }

    // What a reset would remove of a captured configuration.
    static ResetCounts of(const Kestrune::Configuration &configuration)
    {
        using Object = Kestrune::ConfigurationObject;
        ResetCounts counts;
        counts.windows = configuration.count(Object::Kind::Motion);
        counts.servers = configuration.count(Object::Kind::EventServer);
        counts.events = configuration.count(Object::Kind::Event);
        return counts;
    }

    // "3 motion windows, 1 TCP event server and 2 events"
    QString text() const
    {
        return counted(windows, "motion window", "motion windows") + QLatin1String(", ")
            + counted(servers, "TCP event server", "TCP event servers") + QLatin1String(" and ")
            + counted(events, "event", "events");
    }

    // "2 of 3 motion windows, 1 of 1 TCP event server and 0 of 2 events", for what is
    // gone of @p before when this is what is left.
    QString removedText(const ResetCounts &before) const
    {
        const auto part = [](int left, int had, const char *one, const char *many) {
            return QStringLiteral("%1 of %2").arg(qMax(0, had - left)).arg(counted(had, one, many));
        };
        return part(windows, before.windows, "motion window", "motion windows") + QLatin1String(", ")
            + part(servers, before.servers, "TCP event server", "TCP event servers") + QLatin1String(" and ")
            + part(events, before.events, "event", "events");
    }
};

// A replay adds beside what is there; apply is the command that does not double it.
inline QString doublingWarning(const QString &camera, const ResetCounts &present, const QString &file)
{
    return QStringLiteral("warning: %1 already holds %2; the replay adds the objects of %3 beside them, "
                          "doubling those it holds too. 'kestrune apply %3 --camera %1' sends only what "
                          "differs; --reset-first replaces what is there")
        .arg(camera, present.text(), file);
}

// One controller on its own network access manager, init'ed from the options, that
// counts its failed requests and sorts them into the exit statuses. It stops at the
// first request that shows the camera cannot be used, and after an interrupt, once the
// request in flight has finished.
class CameraSession
{
public:
    explicit CameraSession(const Options &options)
        : m_options(options)
        , m_controller(&m_manager)
    {
        m_controller.init(options.address, options.password, options.user);
        if (options.timeoutMs >= 0)
            m_controller.setRequestTimeout(options.timeoutMs);
        // The reader is set up with the rest in setAccess().
        QObject::connect(&m_controller, &Kestrune::Kestrune::requestFailed, &m_controller,
                         [this](const QString &url, const QString &error) { failed(url, error, m_controller.error()); });
        QObject::connect(&m_controller, &Kestrune::Kestrune::requestProgress, &m_controller, [this](int sent, int total) {
            m_sent = sent;
            // The library counts what is still queued; a stopped drain has dropped it.
            m_total = qMax(m_total, total);
            if (m_progress)
                m_progress->update(sent, m_total);
        });
        // Warned as the camera asks for Basic, before the password goes out readable.
        QObject::connect(&m_controller, &Kestrune::Kestrune::authenticationSchemeChanged, &m_controller,
                         [this](Kestrune::AuthenticationScheme scheme) { schemeChanged(scheme); });
        QObject::connect(&m_reader, &Kestrune::Camera::authenticationSchemeChanged, &m_controller,
                         [this](Kestrune::Job *, Kestrune::AuthenticationScheme scheme) { schemeChanged(scheme); });
        QObject::connect(&m_manager, &QNetworkAccessManager::finished, &m_controller, [this] {
            if (interrupted())
                stopRequests();
        });
        // From the first request on.
        watchInterrupts();
    }

    Kestrune::Kestrune &controller() { return m_controller; }
    void setProgress(Progress *progress, int total)
    {
        m_progress = progress;
        m_total = total;
    }
    int failureCount() const { return m_failures; }

    // Whom the camera must be, for the controller and the counting requests alike, and
    // what to tell when it cannot be used.
    void setAccess(const CameraAccess &access)
    {
        m_access = access;
        access.configure(&m_reader);
        if (!access.https())
            return;
        m_controller.setScheme(QStringLiteral("https"));
        if (!access.pin().isEmpty())
            m_controller.setPinnedCertificate(access.pin());
        if (!access.authorities().isEmpty())
            m_controller.setCaCertificates(access.authorities());
    }
    int sentCount() const { return m_sent; }
    bool cameraProblem() const { return m_cameraProblem; }
    int stoppedAt() const { return m_stoppedAt; }
    bool interrupted() const { return m_interrupts && m_interrupts->signalNumber() != 0; }

    // An interrupt stops the command in order, after the request in flight; a question on
    // the terminal ends at it as a no. The session watches from its start on: calling
    // this again changes nothing.
    void watchInterrupts()
    {
        if (!m_interrupts)
            m_interrupts = std::make_unique<InterruptWatcher>([this](int signalNumber) { interrupt(signalNumber); });
    }
    // Whether the command should not go on to its next step.
    bool stopped() const { return m_cameraProblem || interrupted(); }

    int status() const
    {
        if (interrupted())
            return ExitInterrupted + m_interrupts->signalNumber();
        if (m_failures == 0)
            return ExitOk;
        return m_cameraProblem ? ExitCameraProblem : ExitRequestsFailed;
    }

    // Counts the objects a reset would remove; false when that could not be found out.
    bool countResetObjects(ResetCounts *counts)
    {
        if (stopped())
            return false;
        const int failuresBefore = m_failures;
        // Read whole by the library's capture job, as a reset's read reads it: objects
        // without a name count too.
        const std::unique_ptr<Kestrune::CaptureJob> job(m_reader.capture());
        QString firstError;
        QObject::connect(job.get(), &Kestrune::Job::requestFailed, &m_controller,
                         [this, &firstError](const QString &url, const QString &error) {
                             if (firstError.isEmpty())
                                 firstError = error;
                             failed(url, error, Kestrune::Error::RequestsFailed);
                         });
        QEventLoop loop;
        QObject::connect(job.get(), &Kestrune::Job::finished, &loop, &QEventLoop::quit);
        m_reading = job.get();
        job->start();
        if (job->isRunning())
            loop.exec();
        m_reading = nullptr;
        const Kestrune::Error error = job->error();
        // A camera that cannot be used at all stops the session, as the controller's failures do.
        if (error == Kestrune::Error::CameraUnreachable || error == Kestrune::Error::CameraDidNotAnswer
            || error == Kestrune::Error::LoginRefused || error == Kestrune::Error::CertificateRefused)
            stop(error == Kestrune::Error::CameraDidNotAnswer ? Kestrune::Error::CameraUnreachable : error,
                 firstError.isEmpty() ? job->errorString() : firstError);
        if (error == Kestrune::Error::NoError)
            *counts = ResetCounts::of(job->configuration());
        // What the camera answered in, it reads in: the controller's requests go in it too.
        m_controller.setCameraCharset(m_reader.cameraCharset());
        return error == Kestrune::Error::NoError && m_failures == failuresBefore && !stopped();
    }

    // The summary of the failures on stderr: one line for one, otherwise a count and the first.
    void reportFailures() const
    {
        printFailures(m_options, m_failures, m_first, m_hint, m_firstTransport, m_access);
    }

private:
    void failed(const QString &url, const QString &error, Kestrune::Kestrune::Error kind)
    {
        if (m_progress)
            m_progress->clear();
        report().addFailure(url, error);
        if (m_failures++ == 0) {
            m_first = failureLine(url, error);
            m_firstTransport = error.startsWith(QLatin1String("network error"));
        }
        if (m_options.verbose)
            printError(QLatin1String("request failed: ") + failureLine(url, error));
        // The library says which failures mean the camera cannot be used at all, rather
        // than that it refused one change.
        if (kind == Kestrune::Kestrune::Error::CameraUnreachable || kind == Kestrune::Kestrune::Error::LoginRefused
            || kind == Kestrune::Kestrune::Error::CertificateRefused)
            stop(kind, error);
    }

    // A camera that cannot be reached, or that refuses the login, would fail every other
    // request too, after a time-out each: the operation is cancelled after this request.
    void stop(Kestrune::Kestrune::Error error, const QString &text)
    {
        if (m_cameraProblem)
            return;
        m_cameraProblem = true;
        m_stoppedAt = m_sent + 1;
        stopRequests();
        m_hint = m_access.hint(error, text, true);
    }

    // Basic authentication puts the password on the wire readable by anyone on the path.
    void schemeChanged(Kestrune::AuthenticationScheme scheme)
    {
        static bool warned = false;
        const QString warning = m_access.basicWarning(scheme);
        if (warned || warning.isEmpty())
            return;
        warned = true;
        if (m_progress)
            m_progress->clear();
        printError(warning);
    }

    void interrupt(int signalNumber)
    {
        Q_UNUSED(signalNumber);
        if (m_progress)
            m_progress->clear();
        // Said once, also when several sessions of one command are open.
        if (firstInterruptNote())
            printError(QStringLiteral("interrupted: stopping once the request in flight has finished "
                                      "(interrupt again to quit at once)"));
        const QList<QNetworkReply *> replies = m_manager.findChildren<QNetworkReply *>();
        const bool inFlight = std::any_of(replies.cbegin(), replies.cend(), [](QNetworkReply *r) { return r->isRunning(); });
        if (!inFlight)
            stopRequests();
    }

    void stopRequests()
    {
        m_controller.cancel();
        if (m_reading)
            m_reading->stop();
    }

    const Options &m_options;
    QNetworkAccessManager m_manager;
    Kestrune::Kestrune m_controller;
    // For counting what a reset removes, beside the controller: the library's jobs.
    Kestrune::Camera m_reader {&m_manager};
    Kestrune::Job *m_reading = nullptr; // its job under way
    std::unique_ptr<InterruptWatcher> m_interrupts;
    Progress *m_progress = nullptr;
    int m_failures = 0;
    int m_sent = 0;
    int m_total = 0;
    int m_stoppedAt = 0;
    bool m_cameraProblem = false;
    bool m_firstTransport = false; // the first failure got no HTTP answer
    QString m_first;
    QString m_hint;
    CameraAccess m_access;
};

// Whom the camera must be over HTTPS (commands.cpp). Returns ExitOk, or the status to
// end with after saying why.
int setUpTrust(const Options &options, CameraSession &camera);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CAMERASESSION_H
