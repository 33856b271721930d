/*
 * Keeps a text file of camera addresses and the certificate fingerprints accepted for them. load()
 * checks who else could write the file and reads its records into m_entries, which fingerprint()
 * and lineNumber() search; add() appends a record to the file and then to the same list. Addresses
 * are lower-cased on the way in and when looked up, so both sides must keep doing so.
 */
#include "knowncameras.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "safefiles.h"

namespace KestruneCli {

QString formatFingerprint(const QByteArray &sha256)
{
    // Only the digits are put in upper case, before the lower-case prefix is added: the bytes 0a
    // ff become "0A:FF".
    const QByteArray hex = sha256.toHex(':').toUpper();
    return QLatin1String("sha256:") + QString::fromLatin1(hex);
}

QByteArray parseFingerprint(const QString &text)
{
    // Thirty-one pairs, each with an optional ":", and a last pair without one make exactly 32
    // bytes. The option lets the prefix be in either case too.
    static const QRegularExpression pattern(QStringLiteral("^sha256:((?:[0-9A-Fa-f]{2}:?){31}[0-9A-Fa-f]{2})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QByteArray();
    // With all its colons the capture has 95 characters; without them 64 digits remain, which give
    // 32 bytes.
    QString hex = match.captured(1);
    hex.remove(QLatin1Char(':'));
    return QByteArray::fromHex(hex.toLatin1());
}

QString KnownCameras::defaultPath()
{
    // A variable that is set but empty counts as not set.
    const QString path = qEnvironmentVariable("KESTRUNE_KNOWN_CAMERAS");
    if (!path.isEmpty())
        return path;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1String("/kestrune/known_cameras");
}

KnownCameras::KnownCameras(const QString &path)
    : m_path(path)
{
}

bool KnownCameras::load(QString *error)
{
    // A second load() starts afresh. When a later line is damaged, the records before it stay in
    // the list, so after false the list must not be taken as complete.
    m_entries.clear();
    QFile file(m_path);
    // What the file says decides whom the tool trusts: as for SSH's known hosts, one that
    // another user could change is not used.
    const QString folder = QFileInfo(m_path).absolutePath();
    // The folder is checked before the file is looked for, so an open folder is refused even while
    // it holds no file. A folder that does not exist yet passes, since add() makes it.
    QString problem = QFileInfo(folder).isDir() ? folderOpenToOthers(folder) : QString();
    if (!problem.isEmpty()) {
        *error = QStringLiteral("%1: refused as the file of known cameras: %2").arg(m_path, problem);
        return false;
    }
    if (!file.exists())
        return true;
    problem = fileOpenToOthers(m_path);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("%1: refused as the file of known cameras: %2").arg(m_path, problem);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("%1: cannot be read: %2").arg(m_path, file.errorString());
        return false;
    }
    int number = 0;
    while (!file.atEnd()) {
        // A file of known cameras holds short lines; a huge one is no such file.
        const QByteArray raw = file.readLine(4096);
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        // A line without exactly two fields takes the same path as a bad fingerprint: an empty
        // digest, and the whole file is refused.
        const QByteArray sha256 = fields.size() == 2 ? parseFingerprint(fields.at(1)) : QByteArray();
        if (sha256.isEmpty()) {
            *error = QStringLiteral("%1, line %2: not 'HOST:PORT sha256:HEX'").arg(m_path).arg(number);
            return false;
        }
        m_entries.append({fields.at(0).toLower(), sha256, number});
    }
    return true;
}

QByteArray KnownCameras::fingerprint(const QString &address) const
{
    // The first record of an address wins, here and in lineNumber(), so both speak of the same
    // line.
    for (const Entry &entry : m_entries) {
        if (entry.address == address.toLower())
            return entry.sha256;
    }
    return QByteArray();
}

int KnownCameras::lineNumber(const QString &address) const
{
    for (const Entry &entry : m_entries) {
        if (entry.address == address.toLower())
            return entry.line;
    }
    return 0;
}

// Does not look for an earlier record of the address. As lookups take the first one, a second
// record would have no effect until the older line is removed.
bool KnownCameras::add(const QString &address, const QByteArray &sha256, QString *error)
{
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("%1: the folder cannot be made").arg(info.absolutePath());
        return false;
    }
    QFile file(m_path);
    // Must be asked before open(), which creates the file.
    const bool isNew = !file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(m_path, file.errorString());
        return false;
    }
    if (isNew) {
        // The permissions are narrowed before anything is written to the file.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write("# Cameras whose certificate was accepted with 'kestrune --trust-new': HOST:PORT sha256:HEX\n");
    }
    // Ends an unfinished last line that a person left, so the record stands on its own.
    if (!isNew && file.size() > 0) {
        // The file is open for writing only, so a second handle reads its last byte. Without the
        // line break, "A sha256:X" and "B sha256:Y" would merge into three fields, and load()
        // would refuse the file.
        QFile reader(m_path);
        if (reader.open(QIODevice::ReadOnly) && reader.seek(reader.size() - 1) && reader.read(1) != "\n")
            file.write("\n");
    }
    const QByteArray line = address.toLower().toUtf8() + ' ' + formatFingerprint(sha256).toLatin1() + '\n';
    // flush() brings out write errors that buffering would hide, so the list gains the record only
    // after the data has left the buffer.
    if (file.write(line) != line.size() || !file.flush()) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(m_path, file.errorString());
        return false;
    }
    // Makes the camera known at once without another load(). Its line number is 0, as the place in
    // the file is not worked out.
    m_entries.append({address.toLower(), sha256, 0});
    return true;
}

} // namespace KestruneCli
