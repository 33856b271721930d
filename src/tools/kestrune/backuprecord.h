#ifndef KESTRUNE_CLI_BACKUPRECORD_H
#define KESTRUNE_CLI_BACKUPRECORD_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace KestruneCli {

// What a backup the tool writes says of itself, in a comment before its root element
// (loaders ignore comments, so the file stays a plain configuration file):
//   <!-- kestrune-backup camera="127.0.0.1:8080" captured="2027-01-02T16:32:46.123Z" sequence="4" version="1.0.0" -->
// A rollback without a file chooses among the backups that carry it.
struct BackupRecord {
    QString camera;     // the camera as the tool was given it
    QDateTime captured; // when it was read, UTC
    qint64 sequence = 0; // one more than the highest of the camera's backups in the folder then
    QString version;    // of the tool that wrote it
};

// The comment line of @p record, line end included.
QByteArray backupRecordLine(const BackupRecord &record);
// Reads the record at the start of @p head (the file's first bytes); false when there is none.
bool readBackupRecord(const QByteArray &head, BackupRecord *record);

// The start of the names of @p camera's backups: "127.0.0.1_8080" for "127.0.0.1:8080".
QString backupFileStem(const QString &camera);

// Whether the two spellings name one camera ("cam", "http://cam:80").
bool sameCamera(const QString &a, const QString &b);

// The backup a rollback of @p camera takes from @p directory.
struct BackupChoice {
    QString problem;     // why the folder is refused; nothing is chosen then
    QString path;        // the chosen backup, or empty
    BackupRecord record; // its record
    QStringList skipped; // "FILE: why", each file named as the camera's that does not qualify
};

// The camera's newest backup: among the files named as its backups, those of the user's
// own, regular and writable by the user alone, whose record names the camera and a time
// not to come (after @p now); the highest sequence, then the latest time, wins.
BackupChoice chooseBackup(const QString &directory, const QString &camera, const QDateTime &now);

// The sequence of the camera's next backup in @p directory.
qint64 nextBackupSequence(const QString &directory, const QString &camera);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_BACKUPRECORD_H
