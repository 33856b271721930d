/*
 * Checks who else could change a folder or file and writes files without following a link at their
 * name. The checks read the owner and mode from the file system and answer with a reason as text,
 * where an empty string means no objection. Writing goes through a staging file in the target's
 * folder: create() makes it, the caller fills it by its path, and commit() renames it over the
 * target. writeStagedFile() runs that whole sequence, and the destructor removes a staging file
 * that was not committed.
 */
#include "safefiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestruneCli {

namespace {

// Callers come here only with a group or other write bit set, so without the bit for others it
// must be the group's: 0775 gives "its group", 0777 gives "every user".
QString writableBy(mode_t mode)
{
    return (mode & S_IWOTH) ? QStringLiteral("every user") : QStringLiteral("its group");
}

} // namespace

QString folderOpenToOthers(const QString &directory)
{
    struct stat status {};
    // stat() follows links, so the folder a link leads to is judged. A folder that is missing
    // counts as a problem too.
    if (::stat(QFile::encodeName(directory).constData(), &status) != 0)
        return qt_error_string(errno);
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("not a directory");
    // Mode 1777 passes for its sticky bit and 0755 for having no write bit beyond the owner's;
    // 0775 goes on to the message.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0)
        return QString();
    return QStringLiteral("the folder is writable by %1 without the sticky bit, so another user could replace its "
                          "files or put links in it; make it writable by its owner only (chmod go-w %2) or give "
                          "another folder")
        .arg(writableBy(status.st_mode), directory);
}

QString folderWritableByOthers(const QString &directory)
{
    struct stat status {};
    if (::stat(QFile::encodeName(directory).constData(), &status) != 0)
        return qt_error_string(errno);
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("not a directory");
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("the folder is writable by %1, so another user could put files or links in it (the "
                              "sticky bit does not stop that); make it writable by its owner only (chmod go-w %2) or "
                              "give another folder")
            .arg(writableBy(status.st_mode), directory);
    // An owner can change the mode at any time, so even 0755 is refused when the folder is another
    // user's.
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("the folder belongs to another user (uid %1), who could put files or links in it; give a "
                              "folder of your own")
            .arg(status.st_uid);
    return QString();
}

QString fileOpenToOthers(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? QString() : qt_error_string(errno);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("the file is writable by %1, so another user could change it; make it writable by its "
                              "owner only (chmod go-w %2)")
            .arg(writableBy(status.st_mode), path);
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("the file belongs to another user (uid %1), who could change it; use a file of your own")
            .arg(status.st_uid);
    return QString();
}

QString notARegularFile(const QString &path)
{
    struct stat status {};
    // lstat() looks at the name itself; stat() would follow a link, and the test for one below
    // could not succeed.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? QString() : qt_error_string(errno);
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("it is a symbolic link, which is refused and not followed");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("it is no regular file");
    return QString();
}

QString createUniqueFile(const QString &directory, const QString &stem, const QString &suffix, QString *error)
{
    for (int n = 1; n <= 10000; ++n) {
        const QString path = n == 1 ? QStringLiteral("%1/%2.%3").arg(directory, stem, suffix)
                                    : QStringLiteral("%1/%2-%3.%4").arg(directory, stem).arg(n).arg(suffix);
        // O_EXCL never follows a link, dangling or not: a name taken in any way is skipped.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR);
        // The empty file stays behind to hold the name; the caller opens it again by its path.
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth the next number; an error such as a missing folder would come
        // back for each one.
        if (errno != EEXIST) {
            *error = qt_error_string(errno);
            return QString();
        }
    }
    *error = QStringLiteral("no free file name");
    return QString();
}

StagedFile::StagedFile(const QString &path)
    : m_path(path)
{
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::create(QString *error)
{
    const QFileInfo info(m_path);
    // The staging file sits in the target's own folder because rename() cannot cross file systems.
    // The name is cut to 150 characters to leave room for the 12 added around it, and mkostemp()
    // writes the final letters over the X's in this buffer.
    QByteArray name = QFile::encodeName(info.absolutePath() + QLatin1String("/.") + info.fileName().left(150)
                                        + QLatin1String(".new-XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot create a file in %1: %2").arg(info.absolutePath(), qt_error_string(errno));
        return false;
    }
    // A file that is replaced keeps its mode; a new one is its owner's only.
    struct stat status {};
    // mkostemp() makes the file with mode 0600. The mask 0777 passes on the permissions but no
    // setuid, setgid or sticky bit: 04755 becomes 0755.
    if (::lstat(QFile::encodeName(m_path).constData(), &status) == 0 && S_ISREG(status.st_mode))
        ::fchmod(fd, status.st_mode & 0777);
    ::close(fd);
    m_staging = QFile::decodeName(name);
    return true;
}

bool StagedFile::commit(QString *error)
{
    // A link already at the name is refused here with a message; the rename below deals with one
    // that appears after this check.
    const QString problem = notARegularFile(m_path);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(m_path, problem);
        discard();
        return false;
    }
    // rename() replaces whatever the name is now, a link included, and writes through none.
    if (::rename(QFile::encodeName(m_staging).constData(), QFile::encodeName(m_path).constData()) != 0) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(m_path, qt_error_string(errno));
        discard();
        return false;
    }
    // The staging name is gone after the rename; with it cleared, the destructor has nothing to
    // unlink.
    m_staging.clear();
    return true;
}

void StagedFile::discard()
{
    if (!m_staging.isEmpty())
        ::unlink(QFile::encodeName(m_staging).constData());
    m_staging.clear();
}

bool writeStagedFile(const QString &path, const QByteArray &content, unsigned mode, QString *error)
{
    // notARegularFile() is also empty for a missing file, hence the second test. This is settled
    // before the commit, after which the path would exist either way.
    const bool replaces = notARegularFile(path).isEmpty() && QFileInfo::exists(path);
    StagedFile staged(path);
    if (!staged.create(error))
        return false;
    QFile file(staged.stagingPath());
    // The order matters: fchmod() sets the mode regardless of the umask, flush() hands Qt's buffer
    // to the system, and only then can fsync() bring all of it to disk, before the rename makes it
    // visible. A short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || (!replaces && ::fchmod(file.handle(), mode_t(mode)) != 0)
        || file.write(content) != content.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        file.close();
        staged.discard();
        return false;
    }
    file.close();
    return staged.commit(error);
}

unsigned defaultFileMode()
{
    // umask() tells the old mask only by setting a new one, so the old one is put back at once. A
    // mask of 022 gives 0644, 077 gives 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace KestruneCli
