#include "cli.h"

#include <QDomDocument>
#include <QDomElement>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QUrl>

#include <cstdio>

#include <unistd.h>

#include <Kestrune/config.h>
#include <Kestrune/kestrune.h>

#include "cameraprobe.h"
#include "jsonreport.h"
#include "knowncameras.h"
#include "objectkinds_p.h"
#include "terminal.h"

namespace KestruneCli {

namespace {

// The configuration's object kinds, as the library knows them: element name in the
// file, and how people call them.
struct Kind {
    QString element;
    QString label;
};

const QList<Kind> &kinds()
{
    static const QList<Kind> list = [] {
        QList<Kind> result;
        for (const Kestrune::ObjectKind &kind : Kestrune::ObjectKinds)
            result.append({QString::fromLatin1(kind.element), QString::fromLatin1(kind.label)});
        return result;
    }();
    return list;
}


QString failureLine(const QString &url, const QString &error)
{
    QString shownUrl = url;
    if (shownUrl.size() > 300)
        shownUrl = shownUrl.left(297) + QLatin1String("...");
    return printable(shownUrl + QLatin1String(": ") + error);
}

// One controller on its own network access manager, init'ed from the options, that
// counts its failed requests and sorts them into the exit statuses.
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
        QObject::connect(&m_controller, &Kestrune::Kestrune::requestFailed, &m_controller,
                         [this](const QString &url, const QString &error) { failed(url, error); });
        QObject::connect(&m_controller, &Kestrune::Kestrune::requestProgress, &m_controller,
                         [this](int sent, int total) {
                             m_sent = sent;
                             if (m_progress)
                                 m_progress->update(sent, total);
                         });
    }

    Kestrune::Kestrune &controller() { return m_controller; }
    void setProgress(Progress *progress) { m_progress = progress; }
    int failureCount() const { return m_failures; }

    // The certificate the camera must show, from the file of known cameras.
    void setKnownPin(const QByteArray &sha256, const QString &file, int line)
    {
        m_controller.setPinnedCertificate(sha256);
        m_knownFile = file;
        m_knownLine = line;
    }
    int sentCount() const { return m_sent; }

    int status() const
    {
        if (m_failures == 0)
            return ExitOk;
        return m_cameraProblem ? ExitCameraProblem : ExitRequestsFailed;
    }

    // The summary of the failures on stderr: one line for one, otherwise a count and the first.
    void reportFailures() const
    {
        if (m_failures == 0)
            return;
        if (m_options.verbose || m_failures > 1)
            printError(QStringLiteral("%1 %2 failed").arg(m_failures).arg(m_failures == 1 ? QLatin1String("request") : QLatin1String("requests")));
        if (!m_options.verbose)
            printError((m_failures == 1 ? QLatin1String("request failed: ") : QLatin1String("first failure: ")) + m_first);
        if (!m_hint.isEmpty())
            printError(m_hint);
    }

private:
    void failed(const QString &url, const QString &error)
    {
        if (m_progress)
            m_progress->clear();
        report().addFailure(url, error);
        if (m_failures++ == 0)
            m_first = failureLine(url, error);
        if (m_options.verbose)
            printError(QLatin1String("request failed: ") + failureLine(url, error));
        // The library says which failures mean the camera cannot be used at all, rather
        // than that it refused one change.
        const Kestrune::Kestrune::Error kind = m_controller.error();
        if (kind == Kestrune::Kestrune::Error::CameraUnreachable || kind == Kestrune::Kestrune::Error::LoginRefused
            || kind == Kestrune::Kestrune::Error::CertificateRefused)
            stop(kind);
    }

    // A camera that cannot be reached, or that refuses the login, would fail every other
    // request too, after a time-out each: the operation is cancelled after this request.
    void stop(Kestrune::Kestrune::Error error)
    {
        if (m_cameraProblem)
            return;
        m_cameraProblem = true;
        if (m_progress)
            printError(QStringLiteral("stopped at request %1 of %2").arg(m_sent + 1).arg(m_sent + 1 + m_controller.pendingRequests().size()));
        m_controller.cancel();
        if (error == Kestrune::Kestrune::Error::LoginRefused)
            m_hint = QStringLiteral("check --user and the password (see 'kestrune --help')");
        else if (error == Kestrune::Kestrune::Error::CertificateRefused)
            m_hint = certificateHint();
        else
            m_hint = QStringLiteral("check the address %1 and that the camera is on").arg(m_options.camera);
    }

    QString certificateHint() const
    {
        if (!m_knownFile.isEmpty()) {
            return QStringLiteral("WARNING: the certificate of %1 is not the one recorded in %2 (line %3). Someone may be "
                                  "posing as the camera, or it got a new certificate. If you know that it did, delete "
                                  "line %3 of %2 and run again with --trust-new.")
                .arg(m_options.camera, printable(m_knownFile))
                .arg(m_knownLine);
        }
        if (!m_options.pin.isEmpty())
            return QStringLiteral("the camera's certificate is not the one --pin names; nothing was sent to it");
        return QStringLiteral("nothing was sent to the camera. If it made its own certificate, compare the fingerprint "
                              "above with the one the camera shows, then run again with --trust-new or --pin; if a "
                              "site authority issued it, give that authority with --ca-file");
    }

    const Options &m_options;
    QNetworkAccessManager m_manager;
    Kestrune::Kestrune m_controller;
    Progress *m_progress = nullptr;
    int m_failures = 0;
    int m_sent = 0;
    bool m_cameraProblem = false;
    QString m_first;
    QString m_hint;
    QString m_knownFile;
    int m_knownLine = 0;
};

int probeTimeout(const Options &options)
{
    return options.timeoutMs > 0 ? options.timeoutMs : 30000;
}

// The camera's entry in the file of known cameras: HOST:PORT, the port always written.
QString knownCameraKey(const Options &options)
{
    const QUrl url(QLatin1String("https://") + options.address);
    const QString host = url.host().contains(QLatin1Char(':')) ? u'[' + url.host() + u']' : url.host();
    return host.toLower() + QLatin1Char(':') + QString::number(url.port(443));
}

// Whom the camera must be over HTTPS: the certificate of --pin; else, without
// --ca-file, the one in the file of known cameras, or with --trust-new the one it shows
// now, recorded; else one that the system's authorities or --ca-file vouch for.
// Returns ExitOk, or the status to end with after saying why.
int setUpTrust(const Options &options, CameraSession &camera)
{
    Kestrune::Kestrune &controller = camera.controller();
    if (!options.https) {
        // Basic authentication puts the password on the wire readable by anyone on the path.
        static bool warned = false;
        if (!warned && !options.password.isEmpty() && asksForBasicLogin(options.address, probeTimeout(options))) {
            warned = true;
            printError(QStringLiteral("warning: %1 asks for Basic authentication over plain HTTP: the password crosses "
                                      "the network readable by anyone on the path. Use --camera https://%2 if the camera "
                                      "offers HTTPS.")
                           .arg(options.camera, options.address));
        }
        return ExitOk;
    }

    controller.setScheme(QStringLiteral("https"));
    if (!options.pin.isEmpty()) {
        controller.setPinnedCertificate(options.pin);
        return ExitOk;
    }
    if (!options.caFile.isEmpty()) {
        QFile file(options.caFile);
        if (!file.open(QIODevice::ReadOnly)) {
            printError(QStringLiteral("--ca-file %1: %2").arg(printable(options.caFile), file.errorString()));
            return ExitBadInput;
        }
        const QList<QSslCertificate> authorities = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (authorities.isEmpty()) {
            printError(QStringLiteral("--ca-file %1: holds no PEM certificate").arg(printable(options.caFile)));
            return ExitBadInput;
        }
        controller.setCaCertificates(authorities);
        return ExitOk;
    }

    KnownCameras known(KnownCameras::defaultPath());
    QString error;
    if (!known.load(&error)) {
        printError(printable(error));
        return ExitBadInput;
    }
    const QString key = knownCameraKey(options);
    const QByteArray recorded = known.fingerprint(key);
    if (!recorded.isEmpty()) {
        camera.setKnownPin(recorded, known.path(), known.lineNumber(key));
        return ExitOk;
    }
    if (!options.trustNew)
        return ExitOk;

    QSslCertificate certificate;
    if (!fetchCertificate(options.address, probeTimeout(options), &certificate, &error)) {
        printError(QStringLiteral("%1: %2").arg(options.camera, error));
        return ExitCameraProblem;
    }
    const QByteArray sha256 = certificate.digest(QCryptographicHash::Sha256);
    if (!known.add(key, sha256, &error)) {
        printError(printable(error));
        return ExitBadInput;
    }
    printNote(options, QStringLiteral("trusting %1 from now on: certificate %2 for \"%3\", recorded in %4")
                           .arg(options.camera, formatFingerprint(sha256),
                                printable(certificate.subjectDisplayName()), printable(known.path())));
    // The very certificate seen, so a different one in the next handshake is refused.
    controller.setPinnedCertificate(sha256);
    return ExitOk;
}

QString resetQuestion(const Options &options)
{
    return QStringLiteral("Remove every motion window, TCP event server and event from %1?").arg(options.camera);
}

} // namespace

int captureCommand(Options &options)
{
    // Found out before the capture, not after it.
    const QFileInfo output(options.output);
    const QFileInfo directory(output.absolutePath());
    if (output.isDir() || !directory.isDir() || !directory.isWritable()) {
        printError(QStringLiteral("%1: cannot be written (%2)")
                       .arg(printable(options.output),
                            output.isDir()        ? QStringLiteral("it is a directory")
                                : !directory.isDir() ? QStringLiteral("no such directory")
                                                     : QStringLiteral("the directory is not writable")));
        return ExitBadInput;
    }
    if (!loadPassword(options))
        return ExitBadInput;
    CameraSession camera(options);
    if (const int status = setUpTrust(options, camera); status != ExitOk)
        return status;
    QString xml;
    bool complete = false;
    QObject::connect(&camera.controller(), &Kestrune::Kestrune::getConfigFinished, &camera.controller(),
                     [&](const QString &text) {
                         xml = text;
                         complete = true;
                     });
    camera.controller().getConfig();

    if (!complete) {
        camera.reportFailures();
        printError(QStringLiteral("capture incomplete: %1 not written").arg(printable(options.output)));
        return camera.status() == ExitOk ? ExitRequestsFailed : camera.status();
    }
    if (!camera.controller().saveConfig(options.output)) {
        printError(QStringLiteral("%1: cannot be written").arg(printable(options.output)));
        return ExitBadInput;
    }

    QDomDocument document;
    document.setContent(xml);
    QJsonObject counts;
    for (const Kind &kind : kinds()) {
        const int count = document.documentElement().elementsByTagName(kind.element).size();
        counts.insert(kind.element, count);
        if (!options.quiet)
            printResult(QStringLiteral("%1 %2").arg(kind.label, -16).arg(count));
    }
    report().setObjects(counts);
    report().setFile(options.output);
    if (!options.quiet)
        printResult(QStringLiteral("saved to %1").arg(printable(QFileInfo(options.output).absoluteFilePath())));
    return ExitOk;
}

int resetCommand(Options &options)
{
    if (!confirmReset(options, resetQuestion(options)))
        return ExitBadInput;
    if (!loadPassword(options))
        return ExitBadInput;
    CameraSession camera(options);
    if (const int status = setUpTrust(options, camera); status != ExitOk)
        return status;
    camera.controller().resetConfig();
    camera.reportFailures();
    if (camera.status() == ExitOk && !options.quiet)
        printResult(QStringLiteral("removed every motion window, TCP event server and event from %1").arg(options.camera));
    return camera.status();
}

int replayCommand(Options &options)
{
    const QString file = options.positional.first();
    const QString problem = configFileProblem(file);
    if (!problem.isEmpty()) {
        printError(problem);
        return ExitBadInput;
    }
    if (options.resetFirst) {
        const QString question = QStringLiteral("Remove every motion window, TCP event server and event from %1, "
                                                "then replay %2?")
                                     .arg(options.camera, printable(file));
        if (!confirmReset(options, question))
            return ExitBadInput;
    }
    if (!loadPassword(options))
        return ExitBadInput;

    CameraSession camera(options);
    if (const int status = setUpTrust(options, camera); status != ExitOk)
        return status;
    if (!camera.controller().setConfig(file)) {
        printError(printable(camera.controller().errorString()));
        return ExitBadInput;
    }
    if (options.resetFirst) {
        camera.controller().resetConfig();
        if (camera.status() != ExitOk) {
            camera.reportFailures();
            printError(QStringLiteral("reset incomplete: %1 not replayed").arg(printable(file)));
            return camera.status();
        }
        printNote(options, QStringLiteral("removed every motion window, TCP event server and event from %1")
                               .arg(options.camera));
    }

    const int total = int(camera.controller().pendingRequests().size());
    Progress progress(options.quiet ? Progress::Off : stderrIsTerminal() ? Progress::Bar : Progress::Lines);
    camera.setProgress(&progress);
    camera.controller().startRequests();
    progress.finish();
    camera.setProgress(nullptr);

    camera.reportFailures();
    // A cancelled replay sent fewer than it queued.
    report().setFile(file);
    report().setObjects(objectCountsOfFile(file));
    report().setRequests(total, camera.sentCount(), camera.sentCount() - camera.failureCount());
    if (!options.quiet) {
        const int succeeded = camera.sentCount() - camera.failureCount();
        printResult(QStringLiteral("replayed %1 of %2 requests from %3 onto %4")
                        .arg(succeeded)
                        .arg(total)
                        .arg(printable(file), options.camera));
    }
    return camera.status();
}

int planCommand(Options &options)
{
    const QString file = options.positional.first();
    // Nothing is sent: the controller only builds its queue, so it needs no credentials.
    QNetworkAccessManager manager;
    Kestrune::Kestrune controller(&manager);
    controller.init(options.address.isEmpty() ? QStringLiteral("CAMERA") : options.address, QString(), QString());
    if (options.https)
        controller.setScheme(QStringLiteral("https"));
    if (!controller.setConfig(file)) {
        printError(printable(controller.errorString()));
        return ExitBadInput;
    }
    const QStringList requests = controller.pendingRequests();
    report().setFile(file);
    for (const QString &request : requests) {
        report().addPlanned(request);
        printResult(printable(request));
    }
    if (requests.isEmpty())
        printNote(options, QStringLiteral("%1 holds no objects: a replay would send nothing").arg(printable(file)));
    return ExitOk;
}

int showCommand(Options &options)
{
    const QString file = options.positional.first();
    Kestrune::Config config;
    if (!config.processConfig(file)) {
        printError(QStringLiteral("%1: %2").arg(printable(file), printable(config.errorString())));
        return ExitBadInput;
    }

    const QList<const QVector<Kestrune::strMap> *> lists = {&config.getImageList(), &config.getWindowList(),
                                                           &config.getServerList(), &config.getEventList(),
                                                           &config.getActionList()};
    QStringList counts;
    QJsonObject objects;
    for (int i = 0; i < kinds().size(); ++i) {
        counts.append(QStringLiteral("%1 %2").arg(lists.at(i)->size()).arg(kinds().at(i).label));
        objects.insert(kinds().at(i).element, int(lists.at(i)->size()));
    }
    report().setFile(file);
    report().setObjects(objects);
    printResult(QStringLiteral("%1: %2").arg(printable(file), counts.join(QLatin1String(", "))));

    for (int i = 0; i < kinds().size(); ++i) {
        const QVector<Kestrune::strMap> &kindObjects = *lists.at(i);
        if (kindObjects.isEmpty())
            continue;
        QString title = kinds().at(i).label;
        title[0] = title.at(0).toUpper();
        printResult(QString());
        printResult(QStringLiteral("%1 (%2)").arg(title).arg(kindObjects.size()));
        for (int n = 0; n < kindObjects.size(); ++n) {
            const Kestrune::strMap &parameters = kindObjects.at(n);
            printResult(QStringLiteral("  #%1").arg(n + 1));
            int width = 0;
            for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
                width = qMax(width, int(it.key().size()));
            for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
                printResult(QStringLiteral("    %1  %2").arg(printable(it.key()), -width).arg(printable(it.value())));
        }
    }
    return ExitOk;
}

} // namespace KestruneCli
