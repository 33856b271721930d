#include "filewriter_p.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestrune {
namespace FileWriter {

namespace {

bool fail(QString *errorString, const QString &text)
{
    if (errorString)
        *errorString = text;
    return false;
}

// Writes all of @p data; false with errno set.
bool writeAll(int fd, const QByteArray &data)
{
    const char *next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(qMin<qsizetype>(left, 1 << 20)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// The file a path names once links are followed, also when the last one points to a
// file that does not exist yet: saving through a link writes its target.
QString followLinks(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

// A pipe, a terminal or a device is written as it is, like a shell redirection would.
// Opening does not wait: a FIFO that nobody reads is refused (ENXIO) rather than
// holding the caller for ever; the writing itself then waits as usual.
bool writeInPlace(const QByteArray &nativePath, const QByteArray &data, QString *errorString)
{
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(errorString, errno == ENXIO ? QStringLiteral("no process reads from it") : qt_error_string(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int error = errno;
        ::close(fd);
        return fail(errorString, qt_error_string(error));
    }
    const bool written = writeAll(fd, data);
    const int writeError = errno;
    if (::close(fd) != 0 && written)
        return fail(errorString, qt_error_string(errno));
    if (!written)
        return fail(errorString, qt_error_string(writeError));
    return true;
}

// Writes a new file beside @p target and renames it over @p target once it is whole and
// on disk. @p existing is the file being replaced, or null.
bool replace(const QString &target, const struct stat *existing, const QByteArray &data, QString *errorString)
{
    const QFileInfo info(target);
    // A leading dot keeps the file out of listings; a very long name is cut to stay legal.
    QByteArray temporary =
        QFile::encodeName(info.absolutePath() + QLatin1String("/.") + info.fileName().left(200) + QLatin1String(".XXXXXX"));
    // mkostemp creates the file for its owner only (0600).
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errorString, QStringLiteral("cannot create a file in %1: %2").arg(info.absolutePath(), qt_error_string(errno)));

    if (existing) {
        // Owner and group where the process may set them; the special bits only with the owner.
        const bool owned = ::fchown(fd, existing->st_uid, existing->st_gid) == 0
            || (::fchown(fd, uid_t(-1), existing->st_gid) == 0 && existing->st_uid == ::geteuid());
        ::fchmod(fd, existing->st_mode & (owned ? 07777 : 0777));
    }

    bool ok = writeAll(fd, data);
    // Syncing may not be supported (EINVAL); anything else means the data may not be there.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL)
        ok = false;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        return fail(errorString, qt_error_string(error));
    }
    return true;
}

} // namespace

bool write(const QString &path, const QByteArray &data, QString *errorString)
{
    if (path.isEmpty())
        return fail(errorString, QStringLiteral("no file name"));
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat status {};
    if (::stat(nativePath.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return fail(errorString, qt_error_string(EISDIR));
        if (!S_ISREG(status.st_mode))
            return writeInPlace(nativePath, data, errorString);
        // As with a file written in place: no writing where the file says no.
        if (::access(nativePath.constData(), W_OK) != 0)
            return fail(errorString, qt_error_string(errno));
        return replace(followLinks(path), &status, data, errorString);
    }
    if (errno != ENOENT)
        return fail(errorString, qt_error_string(errno));
    return replace(followLinks(path), nullptr, data, errorString);
}

} // namespace FileWriter
} // namespace Kestrune
