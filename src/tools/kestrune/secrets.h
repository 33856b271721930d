#ifndef KESTRUNE_CLI_SECRETS_H
#define KESTRUNE_CLI_SECRETS_H

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

namespace KestruneCli {

// The parameters of the captured kinds that hold a credential, by the element of their
// kind in a file and their name: the one place that says what a secret is.
bool isSecretParameter(const QString &element, const QString &name);
// The same by the last part of a name alone, for text that names no kind ("Password").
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

// A configuration file ready for the camera: a file without placeholders is used as it
// is; otherwise a copy in a private temporary folder, each placeholder filled from the
// file's secrets file, or, where it holds none, the parameter left out, so the camera
// keeps what it has (said on stderr). The copy goes with the object.
class ResolvedFile
{
public:
    explicit ResolvedFile(const QString &path);
    ~ResolvedFile();
    // The path to hand to the library; empty, with why in error(), when it could not be made.
    QString path() const { return m_path; }
    QString error() const { return m_error; }
    // The secrets filled in, and those left out.
    QStringList filled() const { return m_filled; }
    QStringList missing() const { return m_missing; }

private:
    QString m_path;
    QString m_error;
    QStringList m_filled;
    QStringList m_missing;
    std::unique_ptr<QTemporaryDir> m_directory;
};

struct Options;

// Says on stderr which secrets of @p file were filled in from its secrets file and which
// are kept as the camera has them; false, after saying why, when the file could not be
// made ready.
bool reportSecrets(const Options &options, const QString &file, const ResolvedFile &resolved);

// @p text with the value of every "NAME=value" of a secret parameter blanked, as in a
// request, a diff line or a plan.
QString maskSecrets(const QString &text);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_SECRETS_H
