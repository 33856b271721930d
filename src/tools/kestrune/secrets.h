#ifndef KESTRUNE_CLI_SECRETS_H
#define KESTRUNE_CLI_SECRETS_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>


namespace KestruneCli {

// Whether the parameter @p name of an object of kind @p element holds a credential, by
// the library's one table (Kestrune::isSecretParameter()), whatever the kind.
bool isSecretParameter(const QString &element, const QString &name);
// The same for a name alone, a path inside an object or a full dotted name.
bool isSecretName(const QString &name);

// A secret of a file: the camera's dotted name ("EventServers.TCP.T1.Password") and its value.
using Secret = QPair<QString, QString>;

// The placeholder a file holds in place of the secret @p name: "${secret:NAME}".
QString secretPlaceholder(const QString &name);

// @p xml (a file of format 2) with each secret replaced by its placeholder; the secrets
// go to @p secrets. Text of another format comes back as it is.
QString redactSecrets(const QString &xml, QList<Secret> *secrets);

// The file beside a configuration file that holds its secrets: NAME.secrets for NAME.xml.
QString secretsFileOf(const QString &configurationFile);

// Writes @p content to @p path as a regular file, replacing it in one step and through no
// link; a new file (with @p ownerOnly any file) is readable by its owner only.
bool writeFileInPlace(const QString &path, const QByteArray &content, bool ownerOnly, QString *error);

// Writes @p secrets to @p path, readable by its owner only, replacing it in one step; an
// empty list removes the file. False with why in @p error.
bool writeSecretsFile(const QString &path, const QList<Secret> &secrets, QString *error);

// A configuration file ready for the camera: a file without placeholders or unknown
// secrets is used as it is; otherwise a copy in memory (never on disk, so nothing of it
// stays whatever ends the tool), each secret filled in from @p supplied (by dotted name,
// asked for on a terminal), else from @p secretsFile (--secrets), else from the file's
// secrets file, by the object's identity, then by the token as older files keep them.
// Those found nowhere stay unknown: the library never sends them. The secrets files are
// read only as regular files of this user's, mode 0600, of at most 1 MiB.
class ResolvedFile
{
public:
    explicit ResolvedFile(const QString &path, const QString &secretsFile = QString(),
                          const QHash<QString, QString> &supplied = {});
    ~ResolvedFile();
    ResolvedFile(const ResolvedFile &) = delete;
    ResolvedFile &operator=(const ResolvedFile &) = delete;
    // The path to hand to the library; empty, with why in error(), when it could not be made.
    QString path() const { return m_path; }
    QString error() const { return m_error; }
    // The secrets filled in, and those still unknown, by dotted name.
    QStringList filled() const { return m_filled; }
    QStringList missing() const { return m_missing; }
    // Where a filled secret came from: a file's path, or "given".
    QString sourceOf(const QString &name) const { return m_sources.value(name); }
    // The identity of a secret's object ("EventServer[recorder].Password"), or empty.
    QString identityOf(const QString &name) const { return m_objects.value(name); }

private:
    QString m_path;
    QString m_error;
    QStringList m_filled;
    QStringList m_missing;
    QHash<QString, QString> m_sources;
    QHash<QString, QString> m_objects;
    int m_fd = -1;
};

struct Options;

// Says on stderr which secrets of @p file were filled in, and from where; false, after
// saying why, when the file could not be made ready.
bool reportSecrets(const Options &options, const QString &file, const ResolvedFile &resolved);

// On a terminal, asks for each secret of @p names (dotted names of the file), hidden; the
// answers, escaped for the file. Nothing without a terminal.
QHash<QString, QString> askForSecrets(const QStringList &names, const ResolvedFile &resolved);

// After a plan: says of each unknown secret that is only not sent that the camera keeps
// its own, and of each in @p added (Kestrune::unknownSecrets()) that its object would be
// added without it. ExitBadInput, nothing to be sent, unless --without-secrets: then
// ExitOk with @p leftOut set, for the run to end with ExitSecretsLeftOut.
int checkUnknownSecrets(const Options &options, const QString &file, const ResolvedFile &resolved,
                        const QStringList &added, bool *leftOut);

// A secret's value as a file holds it: one that would read as a placeholder gets one "$"
// more in front, as the library writes it.
QString escapedSecret(const QString &value);

// @p text with the value of every "NAME=value" of a secret parameter blanked, as in a
// request, a diff line or a plan, and the value a camera repeats in its refusal.
QString maskSecrets(const QString &text);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_SECRETS_H
