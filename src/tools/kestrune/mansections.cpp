// The sections of the manual page that --help has no room for: where the tool reads and
// writes, the formats of the inventory and the settings file, the nightly backup. Written
// as roff; shelldocs.cpp places them between the sections made from --help.

#include "mansections.h"

namespace KestruneCli {

QString manEnvironmentSection()
{
    return QStringLiteral(R"roff(.SH ENVIRONMENT
.TP
.B KESTRUNE_PASSWORD
The camera password, when no \fB\-\-password\-file\fR is given; before the settings
file's \fBpassword\-file\fR and the prompt.
.TP
.B KESTRUNE_USER
The camera user, when no \fB\-\-user\fR is given; before the settings file's \fBuser\fR.
.TP
.B KESTRUNE_BACKUP_DIR
The folder of the backups taken before a change to a camera; before the settings
file's \fBbackup\-dir\fR.
.TP
.B KESTRUNE_KNOWN_CAMERAS
The file of known cameras' certificates, in place of
\fI$XDG_CONFIG_HOME/kestrune/known_cameras\fR.
.TP
.B XDG_CONFIG_HOME
The folder of the settings file and the known cameras (\fI~/.config\fR when unset or
not absolute).
.TP
.B XDG_STATE_HOME
The folder under which the backups before a change go, as
\fIkestrune/backups\fR (\fI~/.local/state\fR when unset).
.TP
.B NO_COLOR
Set to anything but the empty string, \fBdiff\fR does not colour its lines unless
\fB\-\-color=always\fR.
)roff");
}

QString manFilesSection()
{
    return QStringLiteral(R"roff(.SH FILES
.TP
.I ~/.config/kestrune/config
The user's settings; see \fBSETTINGS\fR.
.TP
.I ~/.config/kestrune/known_cameras
The certificates of HTTPS cameras recorded with \fB\-\-trust\-new\fR, one camera a line
(\fIHOST\fR\fB:\fR\fIPORT\fR \fBsha256:\fR\fIHEX\fR); a camera whose certificate
changed is refused.
.TP
.I ~/.local/state/kestrune/backups/
The backups taken before a change, one file per run, named by camera and UTC time,
readable by their owner only.
.TP
.I DIR/NAME.xml\fR, \fIDIR/NAME.secrets
What \fBbackup \-\-into\fR \fIDIR\fR writes per camera of the inventory: its
configuration with placeholders for its secrets, and the secrets beside it (never
committed: \fI*.secrets\fR goes into \fIDIR/.gitignore\fR).
.TP
.I /etc/kestrune/backup.conf
The settings of the nightly backup; see \fBSCHEDULED BACKUPS\fR.
.TP
.I /usr/lib/systemd/system/kestrune\-backup.service\fR, \fIkestrune\-backup.timer
The nightly backup's service and timer.
.TP
.I /usr/share/doc/kestrune/examples/kestrune\-backup.cron
The same run from cron.
.TP
.I /usr/share/doc/kestrune/README.md
The tool's full description: every option, the output, JSON documents, the report site.
)roff");
}

QString manInventorySection()
{
    return QStringLiteral(R"roff(.SH INVENTORY
\fB\-\-inventory\fR \fIFILE\fR names the cameras of a fleet, in an Ansible INI
inventory or the tool's shorter form of one, one camera a line:
.PP
.RS 4
.nf
# Site north
[hall]
hall\-1  192.0.2.21         user=admin password\-file=secrets/hall
hall\-2  192.0.2.22:8080    user=admin password\-file=secrets/hall
[yard]
gate    ansible_host=192.0.2.31 ansible_user=operator
[yard:vars]
camera_password_file=secrets/yard
.fi
.RE
.PP
Each camera line is \fINAME ADDRESS\fR and then \fIkey\fR=\fIvalue\fR settings, or the
address as \fBaddress=\fR (also \fBansible_host=\fR, or \fBcamera_address=\fR with
\fBcamera_port=\fR). NAME is letters, digits, \fB_\fR, \fB\-\fR and \fB.\fR, not
starting with \fB.\fR or \fB\-\fR, unique also ignoring case; it names the camera's file
in \fB\-\-into\fR \fIDIR\fR. The address is
[\fBhttp://\fR|\fBhttps://\fR]\fIHOST\fR[\fB:\fR\fIPORT\fR].
.PP
Settings: \fBuser=\fR (\fBcamera_user\fR, \fBansible_user\fR), \fBpassword\-file=\fR
(\fBcamera_password_file\fR; relative to the inventory's folder) and \fBpin=\fR
(\fBcamera_pin\fR, the certificate as for \fB\-\-pin\fR). Other \fBansible_*\fR keys are
ignored; any other key is refused, and so is a password: none ever stands in an
inventory.
.PP
\fB[\fR\fIgroup\fR\fB]\fR lists cameras, \fB[\fR\fIgroup\fR\fB:vars]\fR gives settings
to all of them, \fB[\fR\fIgroup\fR\fB:children]\fR names groups inside one; a camera's
own line wins over its groups, a deeper group over its parents. Values may be quoted;
\fB#\fR at the start of a line or after a blank starts a comment, as does \fB;\fR at the
start of a line. \fB\-\-limit\fR \fIPATTERN\fR takes groups and names as Ansible's
\fB\-\-limit\fR does (\fB,\fR or \fB:\fR apart, \fB&\fR, \fB!\fR, wildcards); a term that
names nothing is refused.
.PP
A bad line ends the run with status 2, naming the file and the line, before any camera
is touched. A camera without \fBuser=\fR takes \fB\-\-user\fR; without
\fBpassword\-file=\fR the shared password (see \fBPASSWORD\fR).
)roff");
}

QString manSettingsSection()
{
    return QStringLiteral(R"roff(.SH SETTINGS
Defaults of the user's own go in \fI$XDG_CONFIG_HOME/kestrune/config\fR
(\fI~/.config/kestrune/config\fR), one \fIkey\fR \fB=\fR \fIvalue\fR a line.
\fB#\fR at the start of a line or after a blank starts a comment; a value in quotes
(\fB"..."\fR or \fB\(aq...\(aq\fR) keeps its blanks and any \fB#\fR.
.PP
.RS 4
.nf
user = operator
password\-file = ~/.camera        # relative paths are this file\(aqs folder\(aqs
backup\-dir = ~/camera\-backups    # the backups before a change
jobs = 8                         # cameras at a time with \-\-inventory
.fi
.RE
.TP
.B user
The camera user.
.TP
.B password\-file
The file whose first line is the password, taken after \fBKESTRUNE_PASSWORD\fR and
before the prompt.
.TP
.B backup\-dir
The folder of the backups before a change, after \fBKESTRUNE_BACKUP_DIR\fR.
.TP
.B jobs
The cameras at a time with \fB\-\-inventory\fR, when \fB\-\-jobs\fR is not given.
.PP
The command line goes first, then the environment, then this file. Any other key is
refused with the file and the line, and so is \fBpassword\fR: a password never stands
in the file.
)roff");
}

QString manScheduledSection()
{
    return QStringLiteral(R"roff(.SH SCHEDULED BACKUPS
The service \fBkestrune\-backup.service\fR runs \fBkestrune backup\fR once over one
inventory into one folder; \fBkestrune\-backup.timer\fR starts it every night at 02:30
(within 30 minutes; a night missed while the machine was off comes at the next boot).
The package does not enable the timer: set up \fI/etc/kestrune/backup.conf\fR first.
Its lines are \fINAME\fR\fB=\fR\fIvalue\fR, read by systemd and by \fBsh\fR(1) alike:
.TP
.B KESTRUNE_INVENTORY
The inventory (see \fBINVENTORY\fR).
.TP
.B KESTRUNE_BACKUP_FOLDER
The folder of the cameras' files (\fI/var/lib/kestrune/backups\fR); a git work tree
there keeps their history.
.TP
.B KESTRUNE_PASSWORD_FILE
The file holding the cameras' password on its first line, readable by root only.
.TP
.B KESTRUNE_USER
The camera user, unless the inventory names one per camera.
.TP
.B KESTRUNE_BACKUP_OPTIONS
More options of \fBbackup\fR, such as \fB\-\-push \-\-jobs 4\fR.
.PP
.RS 4
.nf
sudoedit /etc/kestrune/backup.conf
sudo systemctl start kestrune\-backup && journalctl \-u kestrune\-backup
sudo systemctl enable \-\-now kestrune\-backup.timer
.fi
.RE
.PP
The service runs in a sandbox that may write only under \fI/var/lib/kestrune\fR; a folder
elsewhere needs \fBsystemctl edit kestrune\-backup\fR with \fBReadWritePaths=\fR. It
fails, and \fBsystemctl \-\-failed\fR shows it, when a camera, the commit or the push
failed. Removing the package stops the timer; purging it removes the timer's links.
The backups stay.
)roff");
}

QString manSeeAlsoSection()
{
    return QStringLiteral(R"roff(.SH SEE ALSO
\fBkestrune\-format\fR(5), \fBkestrune\-camera\fR(1), \fBgit\fR(1),
\fBsystemd.timer\fR(5), \fBsystemctl\fR(1), \fBansible\-inventory\fR(1)
.PP
\fI/usr/share/doc/kestrune/README.md\fR
)roff");
}

} // namespace KestruneCli
