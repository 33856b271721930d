/*
 * Writes and parses the one-line record that marks a backup, and picks the backup a rollback
 * should use from a folder. chooseBackup() and nextBackupSequence() both go through scan(), which
 * matches file names, has ownRecord() vet each file and parse its head, then compares the recorded
 * camera. Failures travel as text, and an empty problem means the file qualifies.
 * backupRecordLine() and readBackupRecord() must change together, since the pattern accepts only
 * the exact layout written.
 */
#include "backuprecord.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cameraaddress.h"
#include "safefiles.h"

namespace KestruneCli {

namespace {

// The record stands in the first line; a file's head is read this far for it.
constexpr int RecordHeadSize = 2048;

// Percent-encoded, '-' and '"' too: a comment holds no "--", an attribute no quote.
QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value, ":/[]@", "-\""));
}

// What the file at @p path records, or why it is no backup of the user's own.
QString ownRecord(const QString &path, BackupRecord *record)
{
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO of that name
    // from blocking the open until a writer comes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? QStringLiteral("it is a symbolic link, which is not followed") : qt_error_string(errno);
    struct stat status {};
    QString problem;
    // The checks ask the open descriptor, not the path, so the file judged is the one read below
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &status) != 0)
        problem = qt_error_string(errno);
    else if (!S_ISREG(status.st_mode))
        problem = QStringLiteral("it is no regular file");
    else if (status.st_uid != ::geteuid())
        problem = QStringLiteral("it belongs to another user (uid %1)").arg(status.st_uid);
    else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        problem = QStringLiteral("it is writable by other users");
    QByteArray head;
    if (problem.isEmpty()) {
        head.resize(RecordHeadSize);
        const ssize_t got = ::read(fd, head.data(), size_t(head.size()));
        // A failed read and an empty file both leave an empty head, which is then reported as
        // holding no record.
        head.resize(got > 0 ? int(got) : 0);
    }
    ::close(fd);
    if (!problem.isEmpty())
        return problem;
    if (!readBackupRecord(head, record))
        return QStringLiteral("it records no camera and time (not a backup this version of the tool wrote); give "
                              "it as BACKUP to use it all the same");
    return QString();
}

// One candidate file. The record keeps its defaults when ownRecord() reports a problem.
struct Scanned {
    QString path;
    BackupRecord record;
    QString problem;
};

// Every file of @p directory named as a backup of @p camera, with its record or its problem.
QList<Scanned> scan(const QString &directory, const QString &camera)
{
    const QString stem = backupFileStem(camera);
    // "STEM-20260101T120000Z.xml", "STEM-20260101T120000Z-2.xml".
    const QRegularExpression name(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(stem) + QStringLiteral("-\\d{8}T\\d{6}Z(?:-\\d+)?\\.xml")));
    const QDir folder(directory);
    QList<Scanned> found;
    // The stem holds no wildcard characters, but the filter is still too wide: for "cam" it also
    // lists "cam-2-20260101T120000Z.xml", which the pattern rejects. QDir::System brings in FIFOs
    // and broken links, so they are reported with a reason instead of being passed over.
    const QStringList entries =
        folder.entryList({stem + QLatin1String("-*.xml")}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    for (const QString &entry : entries) {
        if (!name.match(entry).hasMatch())
            continue;
        Scanned scanned;
        scanned.path = folder.filePath(entry);
        scanned.problem = ownRecord(scanned.path, &scanned.record);
        // The name alone does not settle it: "cam:80" and "cam_80" share the stem "cam_80".
        if (scanned.problem.isEmpty() && !sameCamera(scanned.record.camera, camera))
            scanned.problem = QStringLiteral("it records another camera, %1").arg(scanned.record.camera);
        found.append(scanned);
    }
    return found;
}

} // namespace

QByteArray backupRecordLine(const BackupRecord &record)
{
    // One arg() for all: an encoded name holds "%2D", which a later arg() would take for its own.
    return QStringLiteral("<!-- kestrune-backup camera=\"%1\" captured=\"%2\" sequence=\"%3\" version=\"%4\" -->\n")
        .arg(encoded(record.camera), record.captured.toUTC().toString(Qt::ISODateWithMs), QString::number(record.sequence),
             encoded(record.version))
        .toUtf8();
}

bool readBackupRecord(const QByteArray &head, BackupRecord *record)
{
    // At most 15 digits always fit a qint64, so the conversion below cannot overflow. The whole
    // line, its line end included, must lie within the first RecordHeadSize bytes.
    static const QRegularExpression line(QStringLiteral(
        "^<!-- kestrune-backup camera=\"([^\"]*)\" captured=\"([^\"]*)\" sequence=\"(\\d{1,15})\" version=\"([^\"]*)\" -->\\n"));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(head.left(RecordHeadSize)));
    if (!match.hasMatch())
        return false;
    BackupRecord read;
    read.camera = QUrl::fromPercentEncoding(match.captured(1).toLatin1());
    read.captured = QDateTime::fromString(match.captured(2), Qt::ISODateWithMs);
    read.sequence = match.captured(3).toLongLong();
    read.version = QUrl::fromPercentEncoding(match.captured(4).toLatin1());
    // The version may be empty, but camera and time are needed to choose. Until both hold, the
    // caller's record stays untouched.
    if (read.camera.isEmpty() || !read.captured.isValid())
        return false;
    *record = read;
    return true;
}

// Replaces one character at a time, so "[::1]:8080" gives "___1__8080". Different cameras can end
// up with the same stem.
QString backupFileStem(const QString &camera)
{
    QString stem = camera;
    stem.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]")), QStringLiteral("_"));
    return stem;
}

bool sameCamera(const QString &a, const QString &b)
{
    // Equal text matches even when parseCameraAddress() would refuse it.
    if (a == b)
        return true;
    CameraAddress first;
    CameraAddress second;
    if (!parseCameraAddress(a, &first).isEmpty() || !parseCameraAddress(b, &second).isEmpty())
        return false;
    // The same key over HTTP and over HTTPS counts as two cameras.
    return first.https == second.https && first.key() == second.key();
}

BackupChoice chooseBackup(const QString &directory, const QString &camera, const QDateTime &now)
{
    BackupChoice choice;
    // Checked before any file is looked at: whoever can write to the folder can rename or replace
    // its files, whatever their own modes say.
    choice.problem = folderWritableByOthers(directory);
    if (!choice.problem.isEmpty())
        return choice;
    // A little ahead is the same moment on two clocks; more is a clock that was wrong.
    const QDateTime latest = now.addSecs(60);
    for (Scanned &scanned : scan(directory, camera)) {
        // With now at 12:00:00, a record of 12:00:45 passes and one of 12:01:30 is skipped.
        if (scanned.problem.isEmpty() && scanned.record.captured > latest)
            scanned.problem = QStringLiteral("it records a time still to come (%1): the clock was ahead when it was "
                                             "taken, or is behind now")
                                  .arg(scanned.record.captured.toUTC().toString(Qt::ISODate));
        if (!scanned.problem.isEmpty()) {
            choice.skipped.append(QStringLiteral("%1: %2").arg(scanned.path, scanned.problem));
            continue;
        }
        const BackupRecord &record = scanned.record;
        // The sequence goes first so that a clock set back does not matter: sequence 5 taken at
        // 10:00 beats sequence 4 taken at 11:00. The path only breaks full ties, which keeps the
        // result independent of the listing order.
        const auto newer = [&]() {
            if (record.sequence != choice.record.sequence)
                return record.sequence > choice.record.sequence;
            if (record.captured != choice.record.captured)
                return record.captured > choice.record.captured;
            return scanned.path > choice.path;
        };
        // The first file that qualifies is taken without comparison, as choice.record holds only
        // defaults until then.
        if (choice.path.isEmpty() || newer()) {
            choice.path = scanned.path;
            choice.record = record;
        }
    }
    return choice;
}

// Files with a problem do not count, but records dated ahead of the clock do, since only
// chooseBackup() tests the time. Sequences 1, 2 and 4 give 5; a folder without usable backups
// gives 1.
qint64 nextBackupSequence(const QString &directory, const QString &camera)
{
    qint64 highest = 0;
    for (const Scanned &scanned : scan(directory, camera)) {
        if (scanned.problem.isEmpty())
            highest = qMax(highest, scanned.record.sequence);
    }
    return highest + 1;
}

} // namespace KestruneCli
