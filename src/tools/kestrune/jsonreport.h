#ifndef KESTRUNE_CLI_JSONREPORT_H
#define KESTRUNE_CLI_JSONREPORT_H

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace Kestrune {
class Configuration;
}

namespace KestruneCli {

// The version of the documents' form, in each as "format_version".
constexpr int JsonFormatVersion = 1;

// What one run of the tool did, for --json: filled while the command runs and printed
// as one document at the end, whatever the outcome. README.md shows its form.
class Report
{
public:
    void setCommand(const QString &command) { m_document.insert(QStringLiteral("command"), command); }
    void setCamera(const QString &camera) { m_document.insert(QStringLiteral("camera"), camera); }
    void setFile(const QString &path);
    // Objects per kind, keyed by their element name in the file ("Motion", ...).
    void setObjects(const QJsonObject &counts) { m_document.insert(QStringLiteral("objects"), counts); }
    void setRequests(int total, int sent, int succeeded);
    void addFailure(const QString &request, const QString &error);
    void addError(const QString &message);
    void addPlanned(const QString &request);
    // Whether the document is printed at the end (--json): lists as long as a plan are
    // kept only then.
    void setWanted(bool wanted) { m_wanted = wanted; }
    bool isWanted() const { return m_wanted; }
    void insert(const QString &key, const QJsonValue &value) { m_document.insert(key, value); }

    // Text that must never show, blanked wherever it appears.
    void setSecret(const QString &secret) { m_secret = secret; }

    // The document with the exit status and what it means.
    QByteArray toJson(int status) const;

    // The meaning of an exit status, in the words the document uses.
    static QString resultName(int status);

private:
    QJsonObject m_document;
    QJsonArray m_failures;
    QJsonArray m_errors;
    QJsonArray m_planned;
    int m_failureCount = 0;
    bool m_wanted = true;
    QString m_secret;
};

// Objects per kind, keyed by their element name, as setObjects() takes them: of a
// configuration, of the file at @p path, of a file's text (read into the library's model,
// of either format; empty when it does not read). The settings of a group are no object.
QJsonObject objectCounts(const Kestrune::Configuration &configuration);
QJsonObject objectCountsOfFile(const QString &path);
QJsonObject objectCountsOfText(const QString &xml);

// The one report of this run.
Report &report();

} // namespace KestruneCli

#endif // KESTRUNE_CLI_JSONREPORT_H
