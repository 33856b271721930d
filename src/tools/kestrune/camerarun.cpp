#include "camerarun.h"

#include <QEventLoop>
#include <QJsonObject>

#include <Kestrune/job.h>

#include "cli.h"
#include "jsonreport.h"
#include "terminal.h"

namespace KestruneCli {

namespace {

QString failureText(const QString &url, const QString &error)
{
    QString shownUrl = url;
    if (shownUrl.size() > 300)
        shownUrl = shownUrl.left(297) + QLatin1String("...");
    return printable(shownUrl + QLatin1String(": ") + error);
}

// A camera that cannot be used at all, rather than one that refused a change.
bool isCameraProblem(Kestrune::Error error)
{
    return error == Kestrune::Error::CameraUnreachable || error == Kestrune::Error::CameraDidNotAnswer
        || error == Kestrune::Error::LoginRefused || error == Kestrune::Error::CertificateRefused;
}

} // namespace

CameraRun::CameraRun(const Options &options)
    : m_options(options)
{
}

CameraRun::~CameraRun() = default;

int CameraRun::setUp()
{
    QString problem;
    QString note;
    if (const int status = m_access.setUp(m_options, &problem, &note); status != ExitOk) {
        printError(problem);
        return status;
    }
    if (!note.isEmpty())
        printNote(m_options, note);
    m_camera = std::make_unique<Kestrune::Camera>(&m_manager);
    m_access.configure(m_camera.get());
    // Warned as the camera asks for Basic, before the password goes out readable.
    QObject::connect(m_camera.get(), &Kestrune::Camera::authenticationSchemeChanged, m_camera.get(),
                     [this](Kestrune::Job *, Kestrune::AuthenticationScheme scheme) {
                         static bool warned = false;
                         const QString warning = m_access.basicWarning(scheme);
                         if (warned || warning.isEmpty())
                             return;
                         warned = true;
                         printError(warning);
                     });
    // From the first request on: the job under way stops after its request in flight.
    m_interrupts = std::make_unique<InterruptWatcher>([this](int) {
        if (firstInterruptNote())
            printError(QStringLiteral("interrupted: stopping once the request in flight has finished "
                                      "(interrupt again to quit at once)"));
        if (m_job)
            m_job->stop();
    });
    return ExitOk;
}

bool CameraRun::interrupted() const
{
    return interruptSignal() != 0;
}

void CameraRun::run(Kestrune::Job *job)
{
    // A plan sends nothing: its only failure is the plan refused (the camera cannot hold it).
    const bool plans = qobject_cast<Kestrune::PlanJob *>(job) && !qobject_cast<Kestrune::ApplyJob *>(job);
    QObject::connect(job, &Kestrune::Job::requestFailed, m_camera.get(), [this, job, plans](const QString &url, const QString &error) {
        if (plans && job->error() == Kestrune::Error::NotSent)
            m_refusal = error;
        else
            failed(url, error);
    });
    wait(job);
}

void CameraRun::readBack(Kestrune::Job *job)
{
    const bool problem = m_cameraProblem;
    wait(job);
    m_cameraProblem = problem;
}

void CameraRun::wait(Kestrune::Job *job)
{
    m_job = job;
    // After an interrupt nothing more is sent.
    if (interrupted()) {
        m_job = nullptr;
        return;
    }
    QEventLoop loop;
    QObject::connect(job, &Kestrune::Job::finished, &loop, &QEventLoop::quit);
    job->start();
    if (job->isRunning())
        loop.exec();
    m_job = nullptr;
    // The library says which failures mean the camera cannot be used at all, rather than
    // that it refused one change.
    const Kestrune::Error error = job->error();
    if (isCameraProblem(error) && !m_cameraProblem) {
        m_cameraProblem = true;
        m_hint = m_access.hint(error, m_firstError.isEmpty() ? job->errorString() : m_firstError, true);
    }
}

void CameraRun::failed(const QString &url, const QString &error)
{
    report().addFailure(url, error);
    m_failureList.append(QJsonObject {{QStringLiteral("request"), url}, {QStringLiteral("error"), error}});
    if (m_failures++ == 0) {
        m_first = failureText(url, error);
        m_firstError = error;
        m_firstTransport = error.startsWith(QLatin1String("network error"));
    }
    if (m_options.verbose)
        printError(QLatin1String("request failed: ") + failureText(url, error));
}

int CameraRun::status() const
{
    if (interrupted())
        return ExitInterrupted + interruptSignal();
    if (m_failures == 0)
        return ExitOk;
    return m_cameraProblem ? ExitCameraProblem : ExitRequestsFailed;
}

void CameraRun::reportFailures() const
{
    printFailures(m_options, m_failures, m_first, m_hint, m_firstTransport, m_access);
}

void printFailures(const Options &options, int failures, const QString &first, const QString &hint, bool firstTransport,
                   const CameraAccess &access)
{
    if (failures == 0)
        return;
    if (options.verbose || failures > 1)
        printError(QStringLiteral("%1 %2 failed").arg(failures).arg(failures == 1 ? QLatin1String("request") : QLatin1String("requests")));
    if (!options.verbose)
        printError((failures == 1 ? QLatin1String("request failed: ") : QLatin1String("first failure: ")) + first);
    if (!hint.isEmpty())
        printError(hint);
    // No answer in HTTP at all: perhaps the camera speaks the other scheme.
    else if (firstTransport)
        if (const QString schemeHint = access.hint(Kestrune::Error::NetworkError, QString(), true); !schemeHint.isEmpty())
            printError(schemeHint);
}

} // namespace KestruneCli
