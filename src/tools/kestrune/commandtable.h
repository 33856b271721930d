#ifndef KESTRUNE_CLI_COMMANDTABLE_H
#define KESTRUNE_CLI_COMMANDTABLE_H

#include <QList>
#include <QString>
#include <QStringList>

#include "cli.h"

namespace KestruneCli {

// The tool's commands and options (cli.cpp). The parser, --help, the manual page and the
// shell completions are all made from these tables.
struct OptionInfo {
    QString key; // the long name
    QString shortName;
    QString valueName; // empty for a switch
    QString description;
};

struct CommandInfo {
    QString name;
    QString arguments; // the usage line after "kestrune <name>"
    QString summary;
    QString description;
    QStringList optionKeys;
    QStringList examples;
    int minPositional;
    int maxPositional;
    int (*handler)(Options &);
};

const QList<OptionInfo> &optionTable();
const QList<CommandInfo> &commandTable();
const CommandInfo *findCommand(const QString &name);
const OptionInfo &findOption(const QString &key);

// The texts of --help.
QString mainHelp();
QString commandHelp(const CommandInfo &info);

// kestrune --generate man|bash|zsh FILE (shelldocs.cpp): writes the manual page or a
// shell completion, for the build to install.
int generateShellDocument(const QStringList &arguments);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_COMMANDTABLE_H
