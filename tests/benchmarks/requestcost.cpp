/*
 * Times the same camera parameter listings fetched in different ways: through the library's
 * capture job, through its request handler and through a plain QNetworkAccessManager as the
 * baseline. run() picks the measurement by part name, and the result is the elapsed seconds, or -1
 * with the reason in *error. Each measurement builds its own network manager before its timer
 * starts, so connecting to the camera falls inside the measured time. Requests or captures run one
 * after another, and local event loops block until the asynchronous ones end.
 */
#include "requestcost.h"

#include <QAuthenticator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>

#include <functional>

#include <Kestrune/camera.h>
#include <Kestrune/httprequesthandler.h>

namespace RequestCost {

namespace {

// What a capture lists, in its order.
const QStringList &groups()
{
    // The order matters beyond the captures: endlessBare() asks for index 1 and relies on it being
    // Motion. listingBare() takes its number of requests from the size of this list.
    static const QStringList list = {QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServers"),
                                     QStringLiteral("Event")};
    return list;
}

// The index wraps around the groups, so any count cycles through them: i = 5 gives 5 % 4 = 1,
// Motion again.
QUrl listUrl(const QString &address, int i)
{
    return QUrl(QStringLiteral("http://%1/axis-cgi/admin/param.cgi?action=list&group=%2")
                    .arg(address, groups().at(i % groups().size())));
}

// GETs lists 0 to @p count - 1 of the camera at @p address one after another, each
// answer read whole (with @p dropAsItComes also as it arrives); false, with the status,
// at the first that is not 200.
bool getLists(QNetworkAccessManager *manager, const QString &address, int count, bool dropAsItComes, QString *error)
{
    for (int i = 0; i < count; ++i) {
        QNetworkReply *reply = manager->get(QNetworkRequest(listUrl(address, i)));
        // Emptying the reply on every readyRead keeps a large body from piling up in its buffer,
        // which would otherwise count towards the process's peak memory.
        if (dropAsItComes)
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->readAll(); });
        // A reply that has already finished won't emit finished again, so waiting for it here
        // would block forever.
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        reply->readAll();
        // Must be read before the reply is deleted. Without any HTTP response the attribute is
        // invalid and converts to 0, which is reported as "HTTP 0".
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        if (status != 200) {
            *error = QStringLiteral("HTTP %1").arg(status);
            return false;
        }
    }
    return true;
}

// A capture job of the camera at @p address, timed from its start to its end; -1 when
// @p wrong, asked while the job still holds what it captured, tells why its end is wrong.
double timedCapture(const QString &address, QString *error, const std::function<QString(Kestrune::CaptureJob *)> &wrong)
{
    QNetworkAccessManager manager;
    Kestrune::Camera camera(&manager);
    camera.setAddress(address);
    camera.setRequestTimeout(0);
    Kestrune::CaptureJob *job = camera.capture();
    QEventLoop loop;
    QObject::connect(job, &Kestrune::Job::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    job->start();
    loop.exec();
    // Taken before wrong() runs, so that checking the outcome doesn't add to the measured time.
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (const QString why = wrong(job); !why.isEmpty()) {
        *error = why;
        return -1;
    }
    return seconds;
}

double jobs(const QString &address, int count, QString *error)
{
    QNetworkAccessManager manager;
    Kestrune::Camera camera(&manager);
    camera.setAddress(address);
    camera.setCredentials(QLatin1String(User), QLatin1String(Password));
    // Rounds up to whole captures, so slightly more than count requests may be sent: with 4
    // requests per capture, a count of 10 gives 13 / 4 = 3 captures. The count must be at least 1,
    // because done is compared only after it was incremented.
    const int captures = (count + RequestsPerCapture - 1) / RequestsPerCapture;
    int done = 0;
    QEventLoop loop;
    // Starts one capture, whose finished handler starts the next through this same std::function.
    // Capturing the locals by reference works because loop.exec() below keeps them alive; job is
    // captured by value, as it is local to each call.
    std::function<void()> next = [&] {
        Kestrune::CaptureJob *job = camera.capture();
        QObject::connect(job, &Kestrune::Job::finished, &loop, [&, job] {
            // The job is still emitting finished here, so it can only be deleted once control is
            // back in the event loop.
            job->deleteLater();
            if (job->error() != Kestrune::Job::Error::NoError) {
                *error = job->errorString();
                loop.exit(1);
            } else if (++done == captures) {
                loop.exit(0);
            } else {
                next();
            }
        });
        job->start();
    };
    QElapsedTimer timer;
    timer.start();
    next();
    // The exit code carries the outcome: 1 from the first failed capture, 0 once all have
    // succeeded.
    const int failed = loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    return failed ? -1 : seconds;
}

double handler(const QString &address, int count, QString *error)
{
    QNetworkAccessManager manager;
    Kestrune::HTTPRequestHandler handler;
    // The password goes before the user name here.
    handler.init(address, QLatin1String(Password), QLatin1String(User));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        // A host of the handler judges the reply itself, as the bare client does.
        QNetworkReply *reply = handler.sendRequest(listUrl(address, i), &manager);
        reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Catches a transfer that broke off after a 200 status, which the status alone would not
        // show. Like the status, it has to be copied out before the reply is deleted.
        const QString failure = reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
        delete reply;
        if (status != 200 || !failure.isEmpty()) {
            *error = QStringLiteral("HTTP %1 %2").arg(status).arg(failure);
            return -1;
        }
    }
    return timer.nsecsElapsed() / 1e9;
}

double bare(const QString &address, int count, QString *error)
{
    QNetworkAccessManager manager;
    // The manager emits this when the server asks for credentials, and the authenticator must be
    // filled in before the slot returns, so the connection has to stay a direct one.
    QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired, &manager,
                     [](QNetworkReply *, QAuthenticator *authenticator) {
                         authenticator->setUser(QLatin1String(User));
                         authenticator->setPassword(QLatin1String(Password));
                     });
    QElapsedTimer timer;
    timer.start();
    if (!getLists(&manager, address, count, false, error))
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

double listingJob(const QString &address, QString *error)
{
    // A job that ends without an error but with an empty configuration counts as failed too, since
    // its time would measure nothing.
    return timedCapture(address, error, [](Kestrune::CaptureJob *job) {
        if (job->error() != Kestrune::Job::Error::NoError)
            return job->errorString();
        // The objects are kept until here, as a host keeps a capture.
        return job->configuration().isEmpty() ? QStringLiteral("nothing captured") : QString();
    });
}

double listingBare(const QString &address, QString *error)
{
    QNetworkAccessManager manager;
    QElapsedTimer timer;
    timer.start();
    // One request per group, as often as a capture lists them, with each body dropped on arrival
    // so that the baseline's memory stays free of whole listings.
    if (!getLists(&manager, address, int(groups().size()), true, error))
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// A capture job of a camera whose Motion listing never ends: it must end at the listing
// bound, with its error, before memory runs out.
double endlessJob(const QString &address, QString *error)
{
    return timedCapture(address, error, [](Kestrune::CaptureJob *job) {
        // Compared with the library's own message, so rewording it there makes this part fail.
        // Other text may surround it, as contains() is used.
        const QString expected = QStringLiteral("unexpected answer: a list of more than 512 MiB");
        if (job->error() != Kestrune::Job::Error::UnexpectedAnswer || !job->errorString().contains(expected))
            return QStringLiteral("ended with \"%1\", not \"%2\"").arg(job->errorString(), expected);
        return QString();
    });
}

// The same listing read by a bare manager and dropped, up to the same bound.
double endlessBare(const QString &address, QString *error)
{
    // 536,870,912 bytes, the same 512 MiB that endlessJob() expects in the error text; the two
    // must change together to stay comparable.
    constexpr qint64 Bound = qint64(512) * 1024 * 1024;
    QNetworkAccessManager manager;
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = manager.get(QNetworkRequest(listUrl(address, 1)));
    qint64 read = 0;
    QEventLoop loop;
    // Only the number of bytes is kept. abort() makes the reply emit finished, which quits the
    // loop below, so passing the bound is the normal way out.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        read += reply->readAll().size();
        if (read > Bound)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    delete reply;
    // Success here is an aborted reply, so neither status nor network error is looked at; only the
    // byte count tells. A listing that stops at or below the bound, by itself or through a
    // failure, is an error.
    if (read <= Bound) {
        *error = QStringLiteral("the listing ended after %1 bytes").arg(read);
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

// Has to list the same names as run(), which doesn't reject an unknown part.
bool isPart(const QString &part)
{
    return part == QLatin1String("request-job") || part == QLatin1String("request-handler")
        || part == QLatin1String("request-qnam") || part == QLatin1String("listing-job")
        || part == QLatin1String("listing-qnam") || part == QLatin1String("endless-job")
        || part == QLatin1String("endless-qnam");
}

// count matters only to the request parts; the listing and endless parts have a fixed amount of
// work. Any name not matched here, not just "request-qnam", ends up in bare(), so check it with
// isPart() first.
double run(const QString &part, const QString &address, int count, QString *error)
{
    if (part == QLatin1String("listing-job"))
        return listingJob(address, error);
    if (part == QLatin1String("listing-qnam"))
        return listingBare(address, error);
    if (part == QLatin1String("endless-job"))
        return endlessJob(address, error);
    if (part == QLatin1String("endless-qnam"))
        return endlessBare(address, error);
    if (part == QLatin1String("request-job"))
        return jobs(address, count, error);
    if (part == QLatin1String("request-handler"))
        return handler(address, count, error);
    return bare(address, count, error);
}

} // namespace RequestCost
