#ifndef KESTRUNE_CLI_CHANGES_H
#define KESTRUNE_CLI_CHANGES_H

#include <functional>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <Kestrune/kestrune.h>

#include "cli.h"
#include <Kestrune/objectkinds.h>

namespace Kestrune {
class Kestrune;
}

namespace KestruneCli {

// Where backups go without --backup: $KESTRUNE_BACKUP_DIR, else
// $XDG_STATE_HOME/kestrune/backups, else ~/.local/state/kestrune/backups.
QString backupDirectory();

// Writes the controller's current document (the camera as captured) to --backup or to
// a new file in the backup folder named by camera and time; returns its absolute path,
// or an empty string after saying why.
QString writeBackup(const Options &options, Kestrune::Kestrune &controller);
// The same file written by @p save; the absolute path, or an empty one and why in @p problem.
QString writeBackupFile(const Options &options, const std::function<bool(const QString &)> &save, QString *problem);

// What a reset of the camera would remove, read from the camera.
struct ResetPreview {
    QStringList requests; // the remove requests, one per object
    int counts[Kestrune::KindCount] = {};
    int actions = 0;
    QString backup; // where the camera was saved, if it was
    int status = 0; // the exit status when the camera could not be read
};

// Captures the camera into @p preview and, with @p write and something to remove, into
// a backup. Returns false after saying why.
bool captureBeforeReset(Options &options, bool write, ResetPreview *preview);

// The differences read like "diff -u": "-" what is, "+" what the file wants; the lines
// 'kestrune diff' prints, each made printable.
QStringList differenceLines(const QList<Kestrune::ObjectDifference> &differences, const QString &beforeLabel,
                            const QString &afterLabel);
// The same lines, each handed to @p take as it is made.
void forEachDifferenceLine(const QList<Kestrune::ObjectDifference> &differences, const QString &beforeLabel,
                           const QString &afterLabel, const std::function<void(const QString &line)> &take);

// One difference as the --json documents hold it (secrets masked).
QJsonObject differenceJson(const Kestrune::ObjectDifference &difference);

// Per kind of object, how many are only on one side, only on the other, and changed:
// "stat" in the --json documents of diff.
QJsonObject differenceStat(const QList<Kestrune::ObjectDifference> &differences);

// The plan of an apply on the camera (plan FILE --camera HOST).
int cameraPlanCommand(Options &options);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CHANGES_H
