#ifndef KESTRUNE_CLI_GITCOMMAND_H
#define KESTRUNE_CLI_GITCOMMAND_H

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace KestruneCli {

// The git command in DIR, bounded in time; its output, or why it failed.
struct GitResult {
    bool ok = false;
    QByteArray output;
    QString error;
};

GitResult git(const QString &directory, const QStringList &arguments, const QByteArray &input = QByteArray());

// True when @p directory is the top of a git work tree.
bool isGitTop(const QString &directory);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_GITCOMMAND_H
