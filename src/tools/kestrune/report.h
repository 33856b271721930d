#ifndef KESTRUNE_CLI_REPORT_H
#define KESTRUNE_CLI_REPORT_H

#include <QList>
#include <QString>

namespace KestruneCli {

struct FleetResult;

// The file that keeps what the last backup run found per camera (address, outcome,
// time) for the report: in the repository's git folder, else BACKUPS/.kestrune-run.json.
QString backupRunFile(const QString &backups);

// Writes that file for the run whose results are @p results; false with why.
bool recordBackupRun(const QString &backups, const QList<FleetResult> &results, QString *error);

// Writes the report site of the backup folder @p backups into @p site: index.html, one
// page per camera, the shared style sheet and pictures/, plain HTML and CSS. Returns the
// number of cameras, or -1 with why in @p error.
int writeReportSite(const QString &backups, const QString &site, QString *error);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_REPORT_H
