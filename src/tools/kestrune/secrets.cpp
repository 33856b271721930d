#include "secrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Kestrune/secrets.h>

#include "cli.h"
#include "terminal.h"
#include "safefiles.h"

namespace KestruneCli {

namespace {

const QLatin1String PlaceholderStart("${secret:");

// Values go into raw XML text, so markup characters must become entities: a&b is written as
// a&amp;b, and the reader turns it back.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// A secret parameter of a file of format 2, found by the reader: where its text stands
// in the file, its dotted name on the camera, the key of its object's identity, its value.
struct Found {
    qsizetype elementStart; // at "<Parameter"
    qsizetype textStart;
    qsizetype textEnd;
    qsizetype elementEnd; // after "</Parameter>" (or "/>")
    QString name;         // "EventServers.TCP.T1.Password"
    QString identity;     // "EventServer[recorder].Password", or empty
    QString parameter;    // "Password"
    QString value;
    bool unknown = false; // unknown="secret": no value in the file
};

// The dotted name of an object's parameter on the camera, from the file's elements.
QString cameraName(const QString &element, const QString &token, const QString &eventToken, const QString &parameter)
{
    if (element == QLatin1String("EventServer"))
        return QStringLiteral("EventServers.TCP.%1.%2").arg(token, parameter);
    // An action's name also needs the token of the event around it: event E0 with action A0 gives
    // Event.E0.Actions.A0.Password.
    if (element == QLatin1String("Action"))
        return QStringLiteral("Event.%1.Actions.%2.%3").arg(eventToken, token, parameter);
    // No row of SecretParameters gets here now; an element added there without a case of its own
    // takes this form.
    return QStringLiteral("%1.%2.%3").arg(element, token, parameter);
}

// A Name as it stands in a key: what would end or split the key percent-encoded.
QString keyName(const QString &name)
{
    QString text;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QLatin1Char('%') || c == QLatin1Char('[') || c == QLatin1Char(']')
            || c == QLatin1Char('/') || c == QLatin1Char('=') || c.unicode() == 0x7f)
            text += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            text += c;
    }
    return text;
}

// Every secret parameter of @p xml, in the order of the file; false for text that is no
// file of format 2. An object of a Name no other of its kind has (an action: in its
// event of such a Name) gives its secrets an identity: the key diff pairs it by.
bool findSecrets(const QString &xml, QList<Found> *found)
{
    struct Object {
        QString element;
        QString token;
        QString name;
        int parent = -1; // an action's event
    };
    QXmlStreamReader reader(xml);
    QList<Object> objects;
    QList<int> open; // the objects the reader is in, the root as -1
    QList<int> owners; // of each found secret, its object
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        if (type == QXmlStreamReader::StartElement) {
            if (open.isEmpty()) {
                if (reader.name() != QLatin1String("CameraConfiguration"))
                    return false;
                open.append(-1);
                continue;
            }
            if (reader.name() == QLatin1String("Parameter") && open.last() >= 0) {
                const QString name = reader.attributes().value(QLatin1String("name")).toString();
                if (name == QLatin1String("Name")) {
                    objects[open.last()].name = reader.readElementText(QXmlStreamReader::IncludeChildElements);
                    continue;
                }
                if (!Kestrune::isSecretParameter(name)) {
                    reader.skipCurrentElement();
                    continue;
                }
                const Object &object = objects.at(open.last());
                Found secret;
                secret.unknown = reader.attributes().value(QLatin1String("unknown")) == QLatin1String("secret");
                secret.textStart = reader.characterOffset();
                secret.elementStart = xml.lastIndexOf(QLatin1Char('<'), secret.textStart - 1);
                secret.value = reader.readElementText(QXmlStreamReader::IncludeChildElements);
                secret.elementEnd = reader.characterOffset();
                secret.textEnd = secret.unknown ? secret.textStart : xml.lastIndexOf(QLatin1Char('<'), secret.elementEnd - 1);
                secret.parameter = name;
                secret.name = cameraName(object.element, object.token,
                                         object.parent >= 0 ? objects.at(object.parent).token : QString(), name);
                found->append(secret);
                owners.append(open.last());
                continue;
            }
            objects.append({reader.name().toString(), reader.attributes().value(QLatin1String("token")).toString(), QString(),
                            open.last()});
            open.append(int(objects.size()) - 1);
        } else if (type == QXmlStreamReader::EndElement && !open.isEmpty()) {
            open.removeLast();
        }
    }
    if (reader.hasError())
        return false;
    // The key of each object's identity, and how many objects share it.
    QStringList keys;
    QHash<QString, int> shared;
    for (const Object &object : std::as_const(objects)) {
        const Object *event = object.parent >= 0 ? &objects.at(object.parent) : nullptr;
        QString key;
        if (!object.name.isEmpty() && (!event || !event->name.isEmpty())) {
            key = object.element + QLatin1Char('[') + (event ? keyName(event->name) + QLatin1Char('/') : QString())
                + keyName(object.name) + QLatin1Char(']');
            ++shared[key];
        }
        keys.append(key);
    }
    for (qsizetype i = 0; i < found->size(); ++i) {
        const QString &key = keys.at(owners.at(i));
        if (!key.isEmpty() && shared.value(key) == 1)
            (*found)[i].identity = key + QLatin1Char('.') + found->at(i).parameter;
    }
    return true;
}

// The sidecar and --secrets files are read only as what the tool writes: a regular file
// of this user's, for no one else to read or change, and small.
constexpr qint64 MaximumSecretsFileSize = 1024 * 1024;

// The "KEY=value" lines of the secrets file @p path; false with why in @p error for a
// file that is there but not to be trusted or read. A missing file holds nothing.
bool readSecretsFile(const QString &path, QHash<QString, QString> *secrets, bool *exists, QString *error)
{
    *exists = false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *error = errno == ELOOP ? QStringLiteral("%1 is a symbolic link; it is read only as a regular file").arg(path)
                                : QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    struct stat info {};
    QString problem;
    if (::fstat(fd, &info) != 0)
        problem = QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
    else if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("%1 is no regular file; it is not read").arg(path);
    else if (info.st_uid != ::geteuid())
        problem = QStringLiteral("%1 belongs to another user; it is not read").arg(path);
    else if ((info.st_mode & 077) != 0)
        problem = QStringLiteral("%1 may be read or changed by other users (mode %2); it is not read until "
                                 "'chmod 600 %1'")
                      .arg(path)
                      .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    else if (info.st_size > MaximumSecretsFileSize)
        problem = QStringLiteral("%1 is larger than a secrets file (%2 bytes); it is not read").arg(path).arg(info.st_size);
    if (!problem.isEmpty()) {
        ::close(fd);
        *error = problem;
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray data = file.read(MaximumSecretsFileSize + 1);
    *exists = true;
    for (const QByteArray &raw : data.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        const QString value = line.mid(equals + 1);
        // The mask an older capture kept is no secret.
        if (!Kestrune::isMaskedSecret(value))
            secrets->insert(line.left(equals), value);
    }
    data.fill('\0');
    return true;
}

} // namespace

bool isSecretParameter(const QString &element, const QString &name)
{
    Q_UNUSED(element)
    return Kestrune::isSecretParameter(name);
}

bool isSecretName(const QString &name)
{
    return Kestrune::isSecretParameter(name);
}

QString secretPlaceholder(const QString &name)
{
    // ResolvedFile compares a value with exactly this text, so the form must stay the same for
    // files already written.
    return PlaceholderStart + name + QLatin1Char('}');
}

QString redactSecrets(const QString &xml, QList<Secret> *secrets)
{
    QList<Found> found;
    if (!findSecrets(xml, &found))
        return xml;
    QString result = xml;
    // From the end, so that the earlier offsets hold.
    for (qsizetype i = found.size() - 1; i >= 0; --i) {
        const Found &secret = found.at(i);
        // Nothing to keep of a secret the camera did not show, or one kept elsewhere already.
        if (secret.unknown || Kestrune::isSecretPlaceholder(secret.value))
            continue;
        result.replace(secret.textStart, secret.textEnd - secret.textStart, escaped(secretPlaceholder(secret.name)));
        // Kept by the object's identity where it has one: a token is given anew by the
        // camera to another object.
        secrets->prepend({secret.identity.isEmpty() ? secret.name : secret.identity, secret.value});
    }
    return result;
}

QString secretsFileOf(const QString &configurationFile)
{
    QString path = configurationFile;
    // cam.xml and cam.XML both give cam.secrets; a name with another ending keeps it, as in
    // cam.txt.secrets.
    if (path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        path.chop(4);
    return path + QLatin1String(".secrets");
}

bool writeFileInPlace(const QString &path, const QByteArray &content, bool ownerOnly, QString *error)
{
    StagedFile staged(path);
    if (!staged.create(error))
        return false;
    QFile file(staged.stagingPath());
    // create() may have copied a wider mode from the file being replaced; it is narrowed before
    // any content is written.
    if (ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // flush() hands Qt's buffer to the system and fsync() waits for the disk. Both come before the
    // rename, so that a crash does not leave the final name on a file whose data never arrived.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size() || !file.flush()
        || ::fsync(file.handle()) != 0) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        file.close();
        staged.discard();
        return false;
    }
    file.close();
    return staged.commit(error);
}

bool writeSecretsFile(const QString &path, const QList<Secret> &secrets, QString *error)
{
    // Without secrets an old file is removed, so no earlier values stay behind; having none to
    // remove is a success.
    if (secrets.isEmpty()) {
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            *error = QStringLiteral("%1 cannot be removed").arg(path);
            return false;
        }
        return true;
    }
    // The leading "#" makes readSecretsFile() skip this line.
    QByteArray content = "# The secrets of " + QFileInfo(path).completeBaseName().toUtf8()
        + ".xml, for its placeholders. Keep this file out of version control.\n";
    for (const Secret &secret : secrets)
        content += secret.first.toUtf8() + '=' + secret.second.toUtf8() + '\n';
    const bool written = writeFileInPlace(path, content, true, error);
    // Wipes this buffer only; the caller's list still holds the values.
    content.fill('\0');
    return written;
}

ResolvedFile::ResolvedFile(const QString &path, const QString &secretsFile, const QHash<QString, QString> &supplied)
    : m_path(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return; // the library says why, as for any file
    const QByteArray data = file.readAll();
    // Most files hold no secret to fill in: they are not decoded for nothing.
    if (!data.contains(PlaceholderStart.latin1()) && !data.contains("unknown=\"secret\""))
        return;
    const QString xml = QString::fromUtf8(data);
    QList<Found> found;
    if (!findSecrets(xml, &found))
        return;
    QHash<QString, QString> beside;
    bool exists = false;
    if (!readSecretsFile(secretsFileOf(path), &beside, &exists, &m_error)) {
        m_path.clear();
        return;
    }
    QHash<QString, QString> given;
    if (!secretsFile.isEmpty()) {
        bool givenExists = false;
        if (!readSecretsFile(secretsFile, &given, &givenExists, &m_error)) {
            m_path.clear();
            return;
        }
        if (!givenExists) {
            m_error = QStringLiteral("%1: no such file").arg(secretsFile);
            m_path.clear();
            return;
        }
    }
    QString result = xml;
    for (qsizetype i = found.size() - 1; i >= 0; --i) {
        const Found &secret = found.at(i);
        const bool placeholder = Kestrune::isSecretPlaceholder(secret.value);
        if (!placeholder && !secret.unknown)
            continue;
        m_objects.insert(secret.name, secret.identity);
        // Asked for now, then given in a file, then kept beside the file: by identity, and
        // by the token as older files keep them.
        QString value;
        QString from;
        if (supplied.contains(secret.name)) {
            value = supplied.value(secret.name);
            from = QStringLiteral("given");
        } else if (!secret.identity.isEmpty() && given.contains(secret.identity)) {
            value = given.value(secret.identity);
            from = secretsFile;
        } else if (given.contains(secret.name)) {
            value = given.value(secret.name);
            from = secretsFile;
        } else if (!secret.identity.isEmpty() && beside.contains(secret.identity)) {
            value = beside.value(secret.identity);
            from = secretsFileOf(path);
        } else if (placeholder && beside.contains(secret.name) && secret.value == secretPlaceholder(secret.name)) {
            value = beside.value(secret.name);
            from = secretsFileOf(path);
        } else {
            m_missing.prepend(secret.name);
            continue;
        }
        const QString element = QStringLiteral("<Parameter name=\"%1\">%2</Parameter>")
                                    .arg(escaped(secret.parameter), escaped(value));
        result.replace(secret.elementStart, secret.elementEnd - secret.elementStart, element);
        m_filled.prepend(secret.name);
        m_sources.insert(secret.name, from);
    }
    QByteArray content = result.toUtf8();
    const qsizetype size = content.size();
    result.fill(QLatin1Char(' '));
    // In memory only, never in a folder: nothing of it stays behind whatever ends the tool.
    m_fd = ::memfd_create("kestrune-file", MFD_CLOEXEC);
    qsizetype written = 0;
    while (m_fd >= 0 && written < size) {
        const ssize_t n = ::write(m_fd, content.constData() + written, size_t(size - written));
        if (n <= 0)
            break;
        written += n;
    }
    content.fill('\0');
    if (m_fd < 0 || written != size) {
        m_error = QStringLiteral("%1: the file with its secrets cannot be made: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
        m_path.clear();
        return;
    }
    m_path = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

ResolvedFile::~ResolvedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool reportSecrets(const Options &options, const QString &file, const ResolvedFile &resolved)
{
    Q_UNUSED(file)
    if (!resolved.error().isEmpty()) {
        printError(printable(resolved.error()));
        return false;
    }
    QMap<QString, QStringList> bySource;
    for (const QString &name : resolved.filled())
        bySource[resolved.sourceOf(name)].append(name);
    for (auto it = bySource.cbegin(); it != bySource.cend(); ++it)
        printNote(options, QStringLiteral("%1 taken from %2")
                               .arg(printable(it.value().join(QLatin1String(", "))),
                                    it.key() == QLatin1String("given") ? QStringLiteral("the terminal") : printable(it.key())));
    return true;
}

QHash<QString, QString> askForSecrets(const QStringList &names, const ResolvedFile &resolved)
{
    QHash<QString, QString> given;
    if (!stdinIsTerminal())
        return given;
    for (const QString &name : names) {
        const QString identity = resolved.identityOf(name);
        QString value;
        const QString prompt = QStringLiteral("Secret %1%2 (empty: none): ")
                                   .arg(printable(name), identity.isEmpty() ? QString() : QStringLiteral(" of %1").arg(printable(identity)));
        if (!readHiddenLine(prompt, &value))
            break;
        if (!value.isEmpty())
            given.insert(name, escapedSecret(value));
    }
    return given;
}

int checkUnknownSecrets(const Options &options, const QString &file, const ResolvedFile &resolved,
                        const QStringList &added, bool *leftOut)
{
    *leftOut = false;
    for (const QString &name : resolved.missing()) {
        if (!added.contains(name))
            printNote(options, QStringLiteral("%1: no secret for %2: not sent, the camera keeps its own")
                                   .arg(printable(file), printable(name)));
    }
    if (added.isEmpty())
        return ExitOk;
    for (const QString &name : added) {
        const QString identity = resolved.identityOf(name);
        const QString object = identity.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(printable(identity));
        if (options.withoutSecrets)
            printError(QStringLiteral("%1: %2%3 is added without its secret (--without-secrets)")
                           .arg(printable(file), printable(name), object));
        else
            printError(QStringLiteral("%1: no secret for %2%3, whose object must be added anew")
                           .arg(printable(file), printable(name), object));
    }
    if (options.withoutSecrets) {
        *leftOut = true;
        return ExitOk;
    }
    printError(QStringLiteral("nothing sent: give the secrets in %1, with --secrets FILE or on a terminal, "
                              "or add the objects without them with --without-secrets")
                   .arg(printable(secretsFileOf(file))));
    return ExitBadInput;
}

QString escapedSecret(const QString &value)
{
    qsizetype dollars = 0;
    while (dollars < value.size() && value.at(dollars) == QLatin1Char('$'))
        ++dollars;
    return dollars > 0 && QStringView(value).mid(dollars).startsWith(QLatin1String("{secret:")) ? QLatin1Char('$') + value : value;
}

QString maskSecrets(const QString &text)
{
    return Kestrune::maskSecrets(text);
}

} // namespace KestruneCli
