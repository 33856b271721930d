#ifndef KESTRUNE_CLI_SAFEFILES_H
#define KESTRUNE_CLI_SAFEFILES_H

#include <QString>

namespace KestruneCli {

// Files the tool writes or trusts in folders that other users may share: the backup
// folder, a folder of cameras' files, the file of known cameras.

// Why other users could change what @p directory holds (it is writable by its group or
// by others, without the sticky bit), or an empty string. A sticky folder such as /tmp
// is fine: there nobody removes or renames another user's files.
QString folderOpenToOthers(const QString &directory);

// Why another user could put a file or a link into @p directory: it is writable by its
// group or by others, sticky or not (in a sticky folder nobody removes another user's
// files, but anybody adds their own), or it belongs to another user than this one or
// root. An empty string when only its owner can. For the folders whose files the tool
// trusts or replaces: the backup folder, the folder of a backup, the report site.
QString folderWritableByOthers(const QString &directory);

// Why other users could change the file at @p path (writable by its group or by others,
// or owned by another user than this one or root), or an empty string; also for a
// file that does not exist.
QString fileOpenToOthers(const QString &path);

// Why a camera's file at @p path may not be written (a symbolic link or anything else
// that is no regular file), or an empty string when it is a regular file or nothing.
QString notARegularFile(const QString &path);

// Creates a new, empty file readable by its owner only, without following links and
// without reusing a name: DIRECTORY/STEM.SUFFIX, else STEM-2.SUFFIX, STEM-3.SUFFIX, ...
// Returns its path, or an empty string with the reason in @p error.
QString createUniqueFile(const QString &directory, const QString &stem, const QString &suffix, QString *error);

// A camera's file written only as a regular file in its folder: a run writes to a new
// file beside @p path, and commit() then renames it over @p path, which replaces a
// link put there in the meantime rather than following it. A staged file that is not
// committed is removed.
class StagedFile
{
public:
    explicit StagedFile(const QString &path);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Makes the file to write (with the mode of the file it replaces); false with why.
    bool create(QString *error);
    QString path() const { return m_path; }
    QString stagingPath() const { return m_staging; }
    // Puts the written file in place; false with why (it is then removed).
    bool commit(QString *error);
    // Removes the staged file.
    void discard();

private:
    QString m_path;
    QString m_staging;
};

// Writes @p content as the regular file @p path: staged beside it and renamed over it, so
// that a link at the name is replaced, never written through. A new file gets @p mode
// exactly; one that is replaced keeps its own. False, with why in @p error.
bool writeStagedFile(const QString &path, const QByteArray &content, unsigned mode, QString *error);

// The permissions a new file gets by the process's umask: 0666 less the mask.
unsigned defaultFileMode();

} // namespace KestruneCli

#endif // KESTRUNE_CLI_SAFEFILES_H
