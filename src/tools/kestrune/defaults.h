#ifndef KESTRUNE_CLI_DEFAULTS_H
#define KESTRUNE_CLI_DEFAULTS_H

#include <QString>

namespace KestruneCli {

// The user's own defaults, from $XDG_CONFIG_HOME/kestrune/config (~/.config/kestrune/config):
// "key = value" lines, "#" starting a comment. What the command line or the environment
// gives goes first.
struct UserDefaults {
    QString path;         // the file read, or the one that would be
    QString user;         // user
    QString passwordFile; // password-file, relative to the file's folder
    QString backupDir;    // backup-dir: where the backups before a change go
    int jobs = 0;         // jobs: cameras at a time with --inventory; 0 when not set
    QString error;        // why the file cannot be used, naming file and line
};

// Read once, on first use.
const UserDefaults &userDefaults();

// The user for a command without --user: KESTRUNE_USER, else the configuration file's.
QString defaultUser();

// Whether output on stdout is coloured when --color is not given: on a terminal, and
// without NO_COLOR in the environment.
bool colorByDefault();

} // namespace KestruneCli

#endif // KESTRUNE_CLI_DEFAULTS_H
