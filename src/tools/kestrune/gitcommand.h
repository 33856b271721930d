#ifndef KESTRUNE_CLI_GITCOMMAND_H
#define KESTRUNE_CLI_GITCOMMAND_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace KestruneCli {

// The git command in DIR, bounded in time; its output, or why it failed.
struct GitResult {
    bool ok = false;
    int exitCode = -1; // git's, when it ended by itself
    QByteArray output;
    QString error;
    int signalNumber = 0; // gitUntilInterrupted(): the signal that ended it
};

// Its environment holds no camera password (KESTRUNE_PASSWORD and the like are left out).
GitResult git(const QString &directory, const QStringList &arguments, const QByteArray &input = QByteArray());

// The same for a command that may wait on the network (a push): ended, with what it
// started, after @p seconds or at SIGINT or SIGTERM, which @p signalNumber then tells.
GitResult gitUntilInterrupted(const QString &directory, const QStringList &arguments, int seconds);

// The files @p paths (relative to the top of @p directory) as commit @p revision holds
// them, read by one git process for all of them; a path the commit does not hold is left
// out. False, why in @p error, when git could not be run or said something else.
bool gitFilesAt(const QString &directory, const QString &revision, const QStringList &paths,
                QHash<QString, QByteArray> *files, QString *error);

// True when @p directory is the top of a git work tree.
bool isGitTop(const QString &directory);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_GITCOMMAND_H
