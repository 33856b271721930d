#ifndef KESTRUNE_CLI_CHANGES_H
#define KESTRUNE_CLI_CHANGES_H

#include <functional>
#include <QJsonArray>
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
// "no differences between A and B", or what differs, counted: the last line of a diff.
QString differenceSummary(const QList<Kestrune::ObjectDifference> &differences, const QString &beforeLabel,
                          const QString &afterLabel);

// The file a camera is compared with or planned towards, read as the controller reads it
// (one of the first format refused); false with the reason in @p error.
bool loadWanted(const QString &path, Kestrune::Configuration *wanted, QString *error);

// The plan of an apply on the camera (plan FILE --camera HOST).
int cameraPlanCommand(Options &options);

// The command that puts the camera back as the backup holds it.
QString rollbackCommand(const Options &options, const QString &backup);
// The camera's newest backup in the backup folder, or an empty string and why in
// @p problem; what is said of the choice in @p notes, the files passed over in @p skipped.
QString findNewestBackup(const Options &options, QStringList *notes, QJsonArray *skipped, QString *problem);
// "2 updates, 1 add, 3 removes".
QString requestKinds(const QList<Kestrune::PlanStep> &steps);
// Whether a plan removes anything of the camera's (a placeholder's removal is none).
bool removesObjects(const QList<Kestrune::PlanStep> &steps);
// What the camera of @p options gives every new object, learned by an earlier apply
// (BACKUP_FOLDER/defaults/CAMERA), into @p controller; and kept from it.
QMap<QString, QStringList> cameraDefaults(const Options &options);
void loadCameraDefaults(const Options &options, Kestrune::Kestrune &controller);
void saveCameraDefaults(const Options &options, const Kestrune::Kestrune &controller);
// One note per run of planned requests that share a reason beyond a plain difference
// ("requests 4-10: placeholder: ..."), from the why() of the planned steps.
QStringList reasonNotes(const QList<Kestrune::PlanStep> &steps);
Kestrune::ApplyMode applyMode(const Options &options);

// The requests an apply sent: how many and the last; each of them only when kept (for a
// document, or a plan short enough to be told line by line).
struct SentRequests {
    bool keep = true;
    int count = 0;
    QString last;
    QStringList urls;
};

// What still differs after a change, of the camera read back and compared with the file:
// everything with @p prune; merged, what the file holds and the camera does not (what
// only the camera holds stays).
QList<Kestrune::ObjectDifference> stillDiffering(const QList<Kestrune::ObjectDifference> &differences, bool prune);
// Replaced: the camera holds what the file names when a new plan (@p steps) sends
// nothing; what still differs is then every difference but the objects only the camera
// holds that it keeps.
QList<Kestrune::ObjectDifference> stillReplaced(const QList<Kestrune::ObjectDifference> &differences,
                                               const QList<Kestrune::PlanStep> &steps);
// "still differs: Motion M3 \"Gate\": Sensitivity, Top", one line per object.
QStringList stillDifferingLines(const QList<Kestrune::ObjectDifference> &left);

// Tells a change that stopped before its end through @p tell, in the order of the plan:
// where it failed and the failure (errors), what was applied and not sent (notes). Returns
// the requests not sent.
QJsonArray stoppedChange(const QStringList &planned, const SentRequests &sent, const QString &failed, const QString &failure,
                         const std::function<void(bool error, const QString &line)> &tell);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CHANGES_H
