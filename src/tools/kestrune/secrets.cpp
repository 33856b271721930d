/*
 * Moves passwords out of camera configuration files and back in. redactSecrets() puts placeholders
 * into the XML and hands out the values, which writeSecretsFile() stores as name=value lines;
 * ResolvedFile later joins the two in a temporary copy, and reportSecrets() tells the user how
 * that went. Both directions find the parameters with findSecrets() and name them with
 * cameraName(), so a change to those names orphans the placeholders and secrets files already
 * written. maskSecrets() hides the same parameters in text meant for display.
 */
#include "secrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <unistd.h>

#include "cli.h"
#include "safefiles.h"

namespace KestruneCli {

namespace {

// One row feeds isSecretParameter(), which wants both fields to match, and isSecretName() and
// maskSecrets(), which look at the name alone.
struct SecretParameter {
    const char *element; // the kind's element in a file
    const char *name;    // the parameter, as the object lists it
};

// What the captured kinds hold that lets someone in elsewhere: the login an event
// server's receiver wants, and the one an action may carry for its server.
constexpr SecretParameter SecretParameters[] = {
    {"EventServer", "Password"},
    {"Action", "Password"},
};

const QLatin1String PlaceholderStart("${secret:");

// Values go into raw XML text, so markup characters must become entities: a&b is written as
// a&amp;b, and the reader turns it back.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// A secret parameter of a file of format 2, found by the reader: where its text stands
// in the file, its dotted name on the camera, and its value.
struct Found {
    // The offsets count characters of the parsed text and hold only while nothing before them
    // changes. For <Parameter name="Password">abc</Parameter> at the very start they are 0, 27, 30
    // and 42.
    qsizetype elementStart; // at "<Parameter"
    qsizetype textStart;
    qsizetype textEnd;
    qsizetype elementEnd; // after "</Parameter>"
    QString name;
    QString value;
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

// Every secret parameter of @p xml, in the order of the file; false for text that is no
// file of format 2.
bool findSecrets(const QString &xml, QList<Found> *found)
{
    QXmlStreamReader reader(xml);
    // Two stacks kept in step: the names and the tokens of the elements open at this point, the
    // root included.
    QStringList elements;
    QStringList tokens;
    bool faithful = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        if (type == QXmlStreamReader::StartElement) {
            // The first element decides: with another root the text is given up before anything is
            // collected.
            if (elements.isEmpty())
                faithful = reader.name() == QLatin1String("CameraConfiguration");
            if (!faithful)
                return false;
            if (reader.name() == QLatin1String("Parameter") && !elements.isEmpty()) {
                const QString name = reader.attributes().value(QLatin1String("name")).toString();
                const QString element = elements.last();
                if (!isSecretParameter(element, name)) {
                    // Reads past the end tag, so the branch for end elements never sees this one
                    // and nothing may be pushed for it. readElementText() below does the same.
                    reader.skipCurrentElement();
                    continue;
                }
                Found secret;
                // The order matters: the reader stands right behind the start tag now, and behind
                // the end tag once readElementText() has run. Searching back for "<" from each
                // place finds where that tag begins.
                secret.textStart = reader.characterOffset();
                secret.elementStart = xml.lastIndexOf(QLatin1Char('<'), secret.textStart - 1);
                secret.value = reader.readElementText(QXmlStreamReader::IncludeChildElements);
                secret.elementEnd = reader.characterOffset();
                secret.textEnd = xml.lastIndexOf(QLatin1Char('<'), secret.elementEnd - 1);
                // The last token is that of the element holding the parameter, the one before it
                // that of its parent. value() gives an empty string where there is no parent.
                secret.name = cameraName(element, tokens.last(), tokens.value(tokens.size() - 2), name);
                found->append(secret);
                continue;
            }
            elements.append(reader.name().toString());
            tokens.append(reader.attributes().value(QLatin1String("token")).toString());
        } else if (type == QXmlStreamReader::EndElement) {
            elements.removeLast();
            tokens.removeLast();
        }
    }
    // XML that breaks off later also fails, even if secrets were already found; callers then
    // ignore the list.
    return faithful && !reader.hasError();
}

QList<Secret> readSecretsFile(const QString &path, bool *exists)
{
    QList<Secret> secrets;
    QFile file(path);
    *exists = file.open(QIODevice::ReadOnly);
    if (!*exists)
        return secrets;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips comments, lines without "=" and lines with nothing before it. Only the first "="
        // divides, so A.Password=x=y has the value x=y.
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        secrets.append({line.left(equals), line.mid(equals + 1)});
    }
    return secrets;
}

} // namespace

bool isSecretParameter(const QString &element, const QString &name)
{
    for (const SecretParameter &secret : SecretParameters) {
        if (element == QLatin1String(secret.element) && name == QLatin1String(secret.name))
            return true;
    }
    return false;
}

bool isSecretName(const QString &name)
{
    // The element is unknown here, so the last part decides: EventServers.TCP.S0.Password counts,
    // and so does any other name ending in .Password.
    const QString last = name.section(QLatin1Char('.'), -1);
    for (const SecretParameter &secret : SecretParameters) {
        if (last == QLatin1String(secret.name))
            return true;
    }
    return false;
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
    // Text that is not of format 2 comes back unchanged, with nothing added to the list.
    if (!findSecrets(xml, &found))
        return xml;
    QString result = xml;
    // From the end, so that the earlier offsets hold.
    for (qsizetype i = found.size() - 1; i >= 0; --i) {
        const Found &secret = found.at(i);
        // A file already redacted keeps its placeholders.
        if (secret.value.startsWith(PlaceholderStart))
            continue;
        result.replace(secret.textStart, secret.textEnd - secret.textStart, escaped(secretPlaceholder(secret.name)));
        // The loop runs backwards, so prepending restores the order of the file.
        secrets->prepend({secret.name, secret.value});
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

// Ends in one of three states: m_path is the given file when there is nothing to resolve, the
// temporary copy when there is, or empty with m_error set on failure.
ResolvedFile::ResolvedFile(const QString &path)
    : m_path(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return; // the library says why, as for any file
    const QByteArray data = file.readAll();
    // Most files hold no placeholder: they are not decoded for nothing.
    if (!data.contains(PlaceholderStart.latin1()))
        return;
    const QString xml = QString::fromUtf8(data);
    QList<Found> found;
    if (!findSecrets(xml, &found))
        return;
    bool exists = false;
    // Without a secrets file the list is empty, and each placeholder below counts as missing.
    const QList<Secret> secrets = readSecretsFile(secretsFileOf(path), &exists);
    QString result = xml;
    for (qsizetype i = found.size() - 1; i >= 0; --i) {
        const Found &secret = found.at(i);
        // Only the placeholder for this very parameter is resolved. A plain value stays, and so
        // does a placeholder naming another parameter, say after a token was changed.
        if (secret.value != secretPlaceholder(secret.name))
            continue;
        const auto known = std::find_if(secrets.cbegin(), secrets.cend(),
                                        [&secret](const Secret &s) { return s.first == secret.name; });
        if (known != secrets.cend()) {
            result.replace(secret.textStart, secret.textEnd - secret.textStart, escaped(known->second));
            m_filled.prepend(secret.name);
            continue;
        }
        // The whole line goes: the parameter is not sent at all.
        qsizetype start = secret.elementStart;
        // Takes the indentation before the element and the line break after it too, so no blank
        // line remains.
        while (start > 0 && (result.at(start - 1) == QLatin1Char(' ') || result.at(start - 1) == QLatin1Char('\t')))
            --start;
        qsizetype end = secret.elementEnd;
        if (end < result.size() && result.at(end) == QLatin1Char('\n'))
            ++end;
        result.remove(start, end - start);
        m_missing.prepend(secret.name);
    }
    // The folder is deleted together with this object, so the copy must not be used after that.
    m_directory = std::make_unique<QTemporaryDir>();
    if (!m_directory->isValid()) {
        m_error = QStringLiteral("no temporary folder for the file with its secrets: %1").arg(m_directory->errorString());
        // An empty path keeps a caller from going on with the file that still holds placeholders.
        m_path.clear();
        return;
    }
    QFile::setPermissions(m_directory->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString copy = m_directory->filePath(QFileInfo(path).fileName());
    QFile out(copy);
    // The mode is set before the values are written, and flush() brings out a write error while it
    // can still be reported.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || out.write(result.toUtf8()) < 0 || !out.flush()) {
        m_error = QStringLiteral("%1: %2").arg(copy, out.errorString());
        m_path.clear();
        return;
    }
    m_path = copy;
}

// Deleting m_directory needs the complete QTemporaryDir, which is included here.
ResolvedFile::~ResolvedFile() = default;

// Only a failure to build the copy gives false; missing secrets are reported, but the file still
// counts as usable.
bool reportSecrets(const Options &options, const QString &file, const ResolvedFile &resolved)
{
    if (!resolved.error().isEmpty()) {
        printError(printable(resolved.error()));
        return false;
    }
    const QString secretsFile = printable(secretsFileOf(file));
    if (!resolved.filled().isEmpty())
        printNote(options, QStringLiteral("%1 taken from %2").arg(printable(resolved.filled().join(QLatin1String(", "))),
                                                                  secretsFile));
    // Said also with --quiet: the camera does not get all of the file.
    for (const QString &name : resolved.missing())
        printError(QStringLiteral("%1: no secret for %2 in %3: not sent, the camera keeps its own")
                       .arg(printable(file), printable(name), secretsFile));
    return true;
}

QString maskSecrets(const QString &text)
{
    static const QString names = [] {
        QStringList list;
        for (const SecretParameter &secret : SecretParameters)
            list.append(QRegularExpression::escape(QLatin1String(secret.name)));
        // Both rows of the table have the same name, so the pattern holds "Password" once.
        list.removeDuplicates();
        return list.join(QLatin1Char('|'));
    }();
    // A diff line holds the value as it is, to the end of the line; a request holds it
    // percent-encoded, to the next "&".
    static const QRegularExpression line(QStringLiteral("^([-+][^=\\n]*\\b(?:%1)=)[^\\n]*").arg(names),
                                         QRegularExpression::MultilineOption);
    // Password=a%26b&x=1 becomes Password=****&x=1. On a diff line this pattern alone would stop
    // at a space or "&" inside the value, hence the one above.
    static const QRegularExpression request(QStringLiteral("\\b((?:%1)=)[^&\\s\"]*").arg(names));
    if (!text.contains(QLatin1Char('=')))
        return text;
    QString masked = text;
    masked.replace(line, QStringLiteral("\\1****"));
    // Runs over lines already masked as well, where it replaces the stars with the same stars.
    masked.replace(request, QStringLiteral("\\1****"));
    return masked;
}

} // namespace KestruneCli
