#include "jsonreport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

#include "cli.h"
#include <Kestrune/configuration.h>
#include <Kestrune/objectkinds.h>
#include "secrets.h"

namespace KestruneCli {

namespace {

// A replay of many objects against a camera that refuses them all would otherwise
// print a document of tens of megabytes; the count stays exact.
constexpr int MaxListedFailures = 1000;

// Rebuilds the value with its strings masked at any depth of arrays and objects. Numbers, booleans
// and null pass through unchanged, and so do the keys of objects.
QJsonValue blanked(const QJsonValue &value, const QString &secret)
{
    if (value.isString()) {
        QString text = maskSecrets(value.toString());
        // A secret under four characters is not searched for, as replacing it would also hit
        // ordinary text. The second replacement finds the form a secret takes inside a URL: "p@ss"
        // stands there as "p%40ss".
        if (secret.size() >= 4) {
            text.replace(secret, QLatin1String("****"));
            text.replace(QString::fromLatin1(QUrl::toPercentEncoding(secret)), QLatin1String("****"));
        }
        return text;
    }
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(blanked(item, secret));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = blanked(it.value(), secret);
        return object;
    }
    return value;
}

} // namespace

void Report::setFile(const QString &path)
{
    // Resolved against the working directory at the time of the call; the file need not exist.
    m_document.insert(QStringLiteral("file"), QFileInfo(path).absoluteFilePath());
}

void Report::setRequests(int total, int sent, int succeeded)
{
    QJsonObject requests;
    requests.insert(QStringLiteral("total"), total);
    requests.insert(QStringLiteral("sent"), sent);
    requests.insert(QStringLiteral("succeeded"), succeeded);
    m_document.insert(QStringLiteral("requests"), requests);
}

void Report::addFailure(const QString &request, const QString &error)
{
    // Counted before the limit is checked: the 1001st failure raises the count to 1001 while the
    // list stays at 1000.
    ++m_failureCount;
    if (m_failures.size() >= MaxListedFailures)
        return;
    QJsonObject failure;
    failure.insert(QStringLiteral("request"), request);
    failure.insert(QStringLiteral("error"), error);
    m_failures.append(failure);
}

void Report::addError(const QString &message)
{
    m_errors.append(message);
}

void Report::addPlanned(const QString &request)
{
    if (m_wanted)
        m_planned.append(request);
}

QByteArray Report::toJson(int status) const
{
    // Works on a copy, so the report itself stays unchanged and can be filled further. The members
    // set below replace any of the same name that came in through insert().
    QJsonObject document = m_document;
    // Raised when a member changes its meaning or goes; new members keep it.
    document.insert(QStringLiteral("format_version"), JsonFormatVersion);
    document.insert(QStringLiteral("status"), status);
    document.insert(QStringLiteral("result"), resultName(status));
    // A diff's 1 says that there are differences, not that something failed.
    if (document.value(QStringLiteral("command")) == QLatin1String("diff") && status <= ExitRequestsFailed
        && !document.contains(QStringLiteral("cameras")))
        document.insert(QStringLiteral("result"), status == ExitOk ? QStringLiteral("no differences") : QStringLiteral("differences"));
    // A plan shows the list even when it is empty, other commands only when something was planned.
    if (!m_planned.isEmpty() || document.value(QStringLiteral("command")) == QLatin1String("plan"))
        document.insert(QStringLiteral("planned"), m_planned);
    document.insert(QStringLiteral("failed_requests"), m_failureCount);
    document.insert(QStringLiteral("failures"), m_failures);
    document.insert(QStringLiteral("errors"), m_errors);
    // Masking comes after failures, errors and planned requests are in; a member inserted below
    // this line would be printed unmasked.
    document = blanked(document, m_secret).toObject();
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

QString Report::resultName(int status)
{
    switch (status) {
    case ExitOk:
        return QStringLiteral("ok");
    case ExitRequestsFailed:
        return QStringLiteral("requests failed");
    case ExitBadInput:
        return QStringLiteral("bad input");
    case ExitCameraProblem:
        return QStringLiteral("camera problem");
    case ExitSomeCamerasFailed:
        return QStringLiteral("some cameras failed");
    case ExitNoCameraSucceeded:
        return QStringLiteral("no camera succeeded");
    case ExitCommitFailed:
        return QStringLiteral("not committed");
    case ExitCaptureIncomplete:
        return QStringLiteral("capture incomplete");
    case ExitPushFailed:
        return QStringLiteral("not pushed");
    default:
        // Both bounds are excluded: ExitInterrupted + 2 reads "interrupted", while ExitInterrupted
        // itself and ExitInterrupted + 64 read "status N".
        if (status > ExitInterrupted && status < ExitInterrupted + 64)
            return QStringLiteral("interrupted");
        return QStringLiteral("status %1").arg(status);
    }
}

QJsonObject objectCounts(const Kestrune::Configuration &configuration)
{
    QJsonObject counts;
    // The kind is converted by its number, so both enumerations must number the kinds alike.
    for (const Kestrune::KindName &kind : Kestrune::KindNames)
        counts.insert(QString::fromLatin1(kind.element),
                      configuration.count(Kestrune::ConfigurationObject::Kind(int(kind.kind))));
    return counts;
}

QJsonObject objectCountsOfFile(const QString &path)
{
    Kestrune::Configuration configuration;
    return configuration.load(path) ? objectCounts(configuration) : QJsonObject();
}

QJsonObject objectCountsOfText(const QString &xml)
{
    Kestrune::Configuration configuration;
    return configuration.read(xml.toUtf8()) ? objectCounts(configuration) : QJsonObject();
}

Report &report()
{
    // Made at the first call and kept until the process ends, so callers may hold the reference.
    static Report instance;
    return instance;
}

} // namespace KestruneCli
