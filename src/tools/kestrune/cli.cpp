/*
 * Turns a command line into one call of a command's handler and keeps the rules for what reaches
 * stdout, stderr and the JSON report. Two static tables describe the options and the commands; the
 * parser, the help texts and the checks are all built from them. run() looks for --json, then lets
 * runCommand() install the message filter, parse, fill an Options through the chain of check
 * functions and call the handler or the fleet run. The checks share that one Options and depend on
 * their order, as later ones read what earlier ones stored. The print functions, the password
 * functions and the confirmation functions below serve the handlers; loadPassword() also gives the
 * password to the filter and the report, so that it can be blanked there.
 */
#include "cli.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstdio>

#include <Kestrune/config.h>
#include <Kestrune/kestrune.h>
#include <Kestrune/kestrune_version.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

#include "commandtable.h"
#include "defaults.h"
#include "secrets.h"
#include "fleet.h"
#include "cameraaddress.h"
#include "jsonreport.h"
#include "knowncameras.h"
#include "terminal.h"

namespace KestruneCli {

namespace {

// The longest first line of --password-file that is taken, in bytes, line end included.
constexpr int MaximumPasswordLine = 4096;

} // namespace

// One entry per option, whichever commands take it: key, one-letter name, value name, help text.
// An empty value name makes the option a flag, both for the parser and when options are forwarded
// to a fleet's cameras. A help text that goes on over a line break has to carry its own indent of
// 30 columns, since commandHelp() puts two blanks, a 26-column name field and two more blanks
// before the description.
const QList<OptionInfo> &optionTable()
{
    // Built on the first call and kept until the program ends, so the references findOption()
    // hands out stay valid.
    static const QList<OptionInfo> table = {
        {QStringLiteral("camera"), QStringLiteral("c"), QStringLiteral("ADDRESS"),
         QStringLiteral("the camera: HOST[:PORT] or http://HOST[:PORT] for plain HTTP (port 80),\n"
                        "                              https://HOST[:PORT] for HTTPS (port 443)")},
        {QStringLiteral("ca-file"), QString(), QStringLiteral("FILE"),
         QStringLiteral("HTTPS: trust the authorities in FILE (PEM) instead of the system's")},
        {QStringLiteral("pin"), QString(), QStringLiteral("sha256:HEX"),
         QStringLiteral("HTTPS: accept only the certificate with this SHA-256 fingerprint")},
        {QStringLiteral("trust-new"), QString(), QString(),
         QStringLiteral("HTTPS: trust a camera not yet known and remember its certificate")},
        {QStringLiteral("output"), QStringLiteral("o"), QStringLiteral("FILE"),
         QStringLiteral("where to save the configuration ('-': standard output)")},
        {QStringLiteral("format"), QString(), QStringLiteral("N"),
         QStringLiteral("file format: 2 (default) keeps everything, 1 is the older one")},
        {QStringLiteral("user"), QStringLiteral("u"), QStringLiteral("NAME"),
         QStringLiteral("the camera user (default: $KESTRUNE_USER, else the settings file's user)")},
        {QStringLiteral("password-file"), QString(), QStringLiteral("FILE"),
         QStringLiteral("read the password from the first line of FILE")},
        {QStringLiteral("timeout"), QString(), QStringLiteral("SECONDS"),
         QStringLiteral("give up on a request after SECONDS (default 30, 0: never)")},
        {QStringLiteral("yes"), QStringLiteral("y"), QString(),
         QStringLiteral("do not ask before removing objects from the camera")},
        {QStringLiteral("reset-first"), QString(), QString(),
         QStringLiteral("reset the camera before the replay (asks once, see --yes)")},
        {QStringLiteral("prune"), QString(), QString(),
         QStringLiteral("also remove the objects the file does not hold")},
        {QStringLiteral("replace"), QString(), QString(),
         QStringLiteral("make each object the file names exactly as the file has it; keep the others")},
        {QStringLiteral("backup"), QString(), QStringLiteral("FILE"),
         QStringLiteral("save the camera to FILE before the change (default: a new file in the backup folder)")},
        {QStringLiteral("rollback-on-failure"), QString(), QString(),
         QStringLiteral("when a request fails, put the camera back as the backup holds it")},
        {QStringLiteral("dry-run"), QStringLiteral("n"), QString(),
         QStringLiteral("read the camera and print the requests, but send no change")},
        {QStringLiteral("replay"), QString(), QString(),
         QStringLiteral("the requests of 'kestrune replay', without reading the camera")},
        {QStringLiteral("svg"), QString(), QString(),
         QStringLiteral("draw the motion windows as an SVG picture (to -o FILE, or standard output)")},
        {QStringLiteral("against"), QString(), QStringLiteral("FILE"),
         QStringLiteral("(with --svg) draw what changes in the windows from FILE to this file")},
        {QStringLiteral("background"), QString(), QStringLiteral("IMAGE"),
         QStringLiteral("(with --svg) a snapshot of the scene (PNG, JPEG, GIF, WebP) under the windows")},
        {QStringLiteral("report"), QString(), QStringLiteral("SITE"),
         QStringLiteral("after the run, write the report site of the backup folder into SITE")},
        {QStringLiteral("inventory"), QStringLiteral("i"), QStringLiteral("FILE"),
         QStringLiteral("run on every camera listed in FILE instead of --camera")},
        {QStringLiteral("jobs"), QStringLiteral("j"), QStringLiteral("N"),
         QStringLiteral("(with --inventory) work on N cameras at a time (default 1)")},
        {QStringLiteral("serial"), QString(), QStringLiteral("N[,M...]"),
         QStringLiteral("(with --inventory) change the cameras in batches of N, then M, ... (the last repeats; "
                        "each may be a percentage), each batch done and read back before the next")},
        {QStringLiteral("max-fail"), QString(), QStringLiteral("N|P%"),
         QStringLiteral("(with --inventory) start no further camera once N cameras (or P% of them) failed")},
        {QStringLiteral("into"), QStringLiteral("d"), QStringLiteral("DIR"),
         QStringLiteral("(with --inventory) save one file per camera in DIR, named NAME.xml")},
        {QStringLiteral("push"), QString(), QString(),
         QStringLiteral("push the folder's branch to its upstream after the commit")},
        {QStringLiteral("metrics"), QString(), QStringLiteral("FILE"),
         QStringLiteral("write the run's figures to FILE in Prometheus' text format (node_exporter's textfile collector)")},
        {QStringLiteral("limit"), QStringLiteral("l"), QStringLiteral("PATTERN"),
         QStringLiteral("(with --inventory) only these groups or cameras, as Ansible's --limit (a,b:!c:&d)")},
        {QStringLiteral("allow-shared-address"), QString(), QString(),
         QStringLiteral("(with --inventory) let several names share one camera's address")},
        {QStringLiteral("json"), QString(), QString(),
         QStringLiteral("print one JSON document on stdout instead of text")},
        {QStringLiteral("secrets"), QString(), QStringLiteral("FILE"),
         QStringLiteral("take the secrets the file does not hold from FILE (lines NAME=value, mode 0600)")},
        {QStringLiteral("without-secrets"), QString(), QString(),
         QStringLiteral("add objects whose secret is unknown without it (exit status 7) rather than refuse")},
        {QStringLiteral("redact"), QString(), QString(),
         QStringLiteral("write a placeholder in place of each secret (a server's password) and keep the secret nowhere")},
        {QStringLiteral("stat"), QString(), QString(),
         QStringLiteral("(diff) print how many objects differ per kind instead of the differences")},
        {QStringLiteral("color"), QString(), QStringLiteral("WHEN"),
         QStringLiteral("(diff) colour the output: auto (on a terminal, without NO_COLOR), always, never")},
        {QStringLiteral("verbose"), QStringLiteral("v"), QString(),
         QStringLiteral("print every failure and the library's debug output")},
        {QStringLiteral("quiet"), QStringLiteral("q"), QString(), QStringLiteral("print errors only")},
        {QStringLiteral("help"), QStringLiteral("h"), QString(), QStringLiteral("show this help and exit")},
    };
    // The order of the entries has no effect on a command's help, which follows the command's own
    // optionKeys.
    return table;
}

// What each command is: name, argument line, summary, long description, the options it takes,
// examples, the least and most positional arguments, and its handler. An option missing from a
// command's list is unknown to that command's parser and reads as not set in the checks. A key
// listed here must also stand in optionTable(), because findOption() has no answer for another.
const QList<CommandInfo> &commandTable()
{
    // "camera" has to stay first: capture and plan put it at the head of their own lists and
    // append cameraOptions.mid(1), which drops exactly that one entry. With another order, camera
    // would be listed twice there and some other option would be lost.
    static const QStringList cameraOptions = {QStringLiteral("camera"), QStringLiteral("user"),
                                              QStringLiteral("password-file"), QStringLiteral("timeout"),
                                              QStringLiteral("ca-file"), QStringLiteral("pin"),
                                              QStringLiteral("trust-new")};
    // Each command's list ends with these. runCommand() asks the parser for "help" whatever the
    // command is, so a command without this list would have the parser asked for an option it does
    // not know.
    static const QStringList commonOptions = {QStringLiteral("json"), QStringLiteral("verbose"), QStringLiteral("quiet"),
                                              QStringLiteral("help")};
    // Taken by replay, apply and rollback, the commands that send a file's objects to a camera.
    static const QStringList secretOptions = {QStringLiteral("secrets"), QStringLiteral("without-secrets")};
    // Offering "inventory" is what lets a command run on many cameras. The backup command spells
    // these same four keys out itself, so that --inventory and --into come first in its help.
    static const QStringList fleetOptions = {QStringLiteral("inventory"), QStringLiteral("jobs"),
                                             QStringLiteral("allow-shared-address"), QStringLiteral("limit")};
    // Only replay and apply can be staged in batches. For the other commands --serial and
    // --max-fail are unknown options, refused by the parser before any check runs.
    static const QStringList rolloutOptions = {QStringLiteral("serial"), QStringLiteral("max-fail")};
    // The two numbers before a handler bound the positional arguments that checkPositional()
    // accepts. For example, diff has 1 and 2, as it takes FILE with a camera or two files, while
    // rollback has 0 and 1, as its BACKUP may be left out.
    static const QList<CommandInfo> table = {
        {QStringLiteral("capture"), QStringLiteral("--camera [https://]HOST[:PORT] -o FILE [options]"),
         QStringLiteral("save a camera's configuration to a file"),
         QStringLiteral("Reads the camera's image sources, motion windows, TCP event servers, events\n"
                        "and event actions, saves them to FILE and prints how many objects of each kind\n"
                        "were saved.\n"
                        "\n"
                        "The file keeps every object with all its parameters, its token on the camera,\n"
                        "the event of each action and the references between objects (an action's\n"
                        "server, an event's window), so that a replay restores the camera as it was.\n"
                        "What cannot be kept (a setting of a whole group, an event server of another\n"
                        "type than TCP, a value with control characters) is listed, and the exit\n"
                        "status is 7. --format 1 writes the older format instead: the image resolution\n"
                        "and each object's plain parameters, every action replayed to the first event.\n"
                        "\n"
                        "FILE is written only when every request succeeded, and then replaced in one\n"
                        "step. When a request fails, nothing is written, an existing FILE stays as it\n"
                        "was, and the exit status is 1 or 3; when FILE cannot be written whole (a full\n"
                        "disk), it stays as it was too, and the exit status is 2.\n"
                        "\n"
                        "A new FILE is readable by its owner only, as it may hold passwords of event\n"
                        "servers; a replaced one keeps its mode. A pipe, terminal or device is written\n"
                        "as it is, never replaced; '-' is standard output, and the summary then goes to\n"
                        "stderr. With --redact, each secret (a server's password) is written as a\n"
                        "placeholder naming it, and kept nowhere."),
         QStringList {QStringLiteral("camera"), QStringLiteral("output"), QStringLiteral("format"), QStringLiteral("redact")}
             + cameraOptions.mid(1)
             + fleetOptions
             + QStringList {QStringLiteral("into")} + commonOptions,
         {QStringLiteral("kestrune capture --camera 192.0.2.90 -o lobby.xml"),
          QStringLiteral("kestrune capture --camera 192.0.2.90:8080 --user admin --password-file ~/.camera -o lobby.xml"),
          QStringLiteral("kestrune capture --inventory site.ini --jobs 8 --into configs/"),
          QStringLiteral("kestrune capture --camera https://192.0.2.90 --ca-file site-ca.pem --user admin -o lobby.xml")},
         0, 0, captureCommand},
        {QStringLiteral("reset"), QStringLiteral("--camera [https://]HOST[:PORT] [options]"),
         QStringLiteral("remove every motion window, TCP event server and event from a camera"),
         QStringLiteral("Removes every motion window, TCP event server and event (with its actions)\n"
                        "from the camera. Image settings stay as they are. Counts them first, asks\n"
                        "whether to remove that many, and says how many went.\n"
                        "\n"
                        "Reads the camera first and asks for confirmation on a terminal, naming the\n"
                        "number of objects it would remove. Without a terminal on stdin, it refuses\n"
                        "(exit status 2) unless --yes is given. Before anything is removed, the camera\n"
                        "is saved to a backup file (see --backup), which 'kestrune apply BACKUP\n"
                        "--camera HOST --prune' puts back. --dry-run prints the remove requests and\n"
                        "the number of objects, and removes nothing."),
         cameraOptions + fleetOptions
             + QStringList {QStringLiteral("yes"), QStringLiteral("dry-run"), QStringLiteral("backup")} + commonOptions,
         {QStringLiteral("kestrune reset --camera 192.0.2.90 --user admin"),
          QStringLiteral("kestrune reset --camera 192.0.2.90 --user admin --password-file ~/.camera --yes")},
         0, 0, resetCommand},
        {QStringLiteral("replay"), QStringLiteral("--camera [https://]HOST[:PORT] [options] FILE"),
         QStringLiteral("send a configuration file to a camera"),
         QStringLiteral("Sends one request per object of FILE to the camera: the image settings, then\n"
                        "the event servers, motion windows, events and actions. The objects are added\n"
                        "to what the camera already has; use --reset-first to replace it.\n"
                        "\n"
                        "A file of format 2 is restored as it was captured: each action goes to the\n"
                        "event it belongs to, and each reference (an action's server, an event's\n"
                        "window) to the token the camera gave that object. What depends on an object\n"
                        "that could not be added is not sent, and is reported. A file of format 1 is\n"
                        "replayed as always, every action to the camera's first event.\n"
                        "\n"
                        "Shows a progress bar on a terminal, otherwise a line about every tenth of the\n"
                        "way. A failed request does not stop the replay; a camera that is unreachable,\n"
                        "does not answer or refuses the login does (exit status 3).\n"
                        "\n"
                        "With --reset-first, asks for confirmation once, like 'kestrune reset', naming\n"
                        "how many objects go; a FILE without objects is named as such, since the\n"
                        "camera is then left empty. An interrupt (Ctrl-C) stops the replay once the\n"
                        "request in flight has finished and prints the summary. Before the reset, the\n"
                        "camera is saved to a backup file (see --backup)."),
         cameraOptions + fleetOptions + rolloutOptions
             + QStringList {QStringLiteral("reset-first"), QStringLiteral("yes"), QStringLiteral("backup")} + secretOptions
             + commonOptions,
         {QStringLiteral("kestrune replay --camera 192.0.2.91 lobby.xml"),
          QStringLiteral("kestrune replay --camera 192.0.2.91 --user admin --reset-first --yes lobby.xml"),
          QStringLiteral("kestrune replay --camera https://192.0.2.91 --pin sha256:5E:B2:...:57 --user admin lobby.xml")},
         1, 1, replayCommand},
        {QStringLiteral("plan"), QStringLiteral("FILE [--camera [https://]HOST[:PORT] [--prune | --replace | --replay]] [options]"),
         QStringLiteral("list the requests an apply (or a replay) would send, without sending them"),
         QStringLiteral("With --camera, reads the camera and prints, one per line and in order,\n"
                        "exactly the requests 'kestrune apply FILE' (with --prune: 'apply --prune',\n"
                        "with --replace: 'apply --replace') would send; nothing is changed. A token the camera has yet to give stands in\n"
                        "braces: {T4} is the token the object with the token T4 in FILE will get.\n"
                        "\n"
                        "Without --camera, or with --replay, prints the requests 'kestrune replay'\n"
                        "would send, naming the camera given with --camera, or CAMERA; nothing is\n"
                        "sent and no password is read then."),
         QStringList {QStringLiteral("camera"), QStringLiteral("prune"), QStringLiteral("replace"), QStringLiteral("replay")}
             + cameraOptions.mid(1)
             + fleetOptions + commonOptions,
         {QStringLiteral("kestrune plan lobby.xml --camera 192.0.2.91 --user admin"),
          QStringLiteral("kestrune plan lobby.xml"), QStringLiteral("kestrune plan lobby.xml --camera 192.0.2.91 --replay | wc -l"),
          QStringLiteral("kestrune plan lobby.xml --inventory site.ini --json")},
         1, 1, planCommand},
        {QStringLiteral("diff"), QStringLiteral("FILE --camera HOST[:PORT] [options] | FILE1 FILE2"),
         QStringLiteral("show how a camera, or a file, differs from a file"),
         QStringLiteral("Compares the camera with FILE, or FILE1 with FILE2, both of format 2, and\n"
                        "prints the differences read like 'diff -u': '---' the camera (or FILE1), '+++'\n"
                        "the file; for each object only on one side all its parameters, for each object\n"
                        "on both each parameter that differs, '-' as it is and '+' as the file has it.\n"
                        "Image sources are paired by token; other objects by a name that stands once\n"
                        "on each side, then by equal content, then by their best match, so a renamed\n"
                        "object shows as a changed Name. Tokens alone are no difference; a reference\n"
                        "is compared by the object it names. diff, plan and apply share one planner.\n"
                        "\n"
                        "Exit status as diff has it: 0 no differences, 1 differences, 2 trouble (a file\n"
                        "or the camera could not be read). With -q nothing is printed; --stat prints how\n"
                        "many objects differ per kind instead. On a terminal the output is coloured\n"
                        "(--color=never, or NO_COLOR in the environment, for none)."),
         cameraOptions + fleetOptions + QStringList {QStringLiteral("stat"), QStringLiteral("color")} + commonOptions,
         {QStringLiteral("kestrune diff lobby.xml --camera 192.0.2.91 --user admin"),
          QStringLiteral("kestrune diff monday.xml tuesday.xml")},
         1, 2, diffCommand},
        {QStringLiteral("apply"), QStringLiteral("FILE --camera HOST[:PORT] [--prune | --replace] [options]"),
         QStringLiteral("make a camera hold a file, sending only what differs"),
         QStringLiteral("Reads the camera, compares it with FILE (of format 2) and sends only what\n"
                        "differs: an update of each object whose parameters differ (one request per\n"
                        "object), an add of each object the camera lacks, and with --prune a remove of\n"
                        "each object FILE does not hold; without --prune those are kept. References\n"
                        "(an action's server, an event's window) go to what they name on the camera.\n"
                        "A second apply of the same file sends no change request, and says so.\n"
                        "'kestrune plan FILE --camera HOST' prints the same requests beforehand.\n"
                        "An object whose update cannot reach (the camera sets only parameters an\n"
                        "object holds, and with --prune would have to drop one) is re-created: added\n"
                        "anew, what names it moved to it, then the old one removed.\n"
                        "\n"
                        "With --replace, each object FILE names ends exactly as FILE has it, and the\n"
                        "rest is kept: an object paired with one of FILE's loses the parameters FILE\n"
                        "lacks (it is re-created), an event paired so keeps only FILE's actions, and\n"
                        "the camera's further motion windows, servers or events of a Name FILE holds\n"
                        "are removed as duplicates (what names one goes to FILE's object of that\n"
                        "Name). Objects of other Names are left as they are.\n"
                        "\n"
                        "After the last request the camera is read back and compared with FILE, as\n"
                        "diff does: the apply exits 0 only when the camera holds FILE (exactly, with\n"
                        "--prune; with --replace, when a new plan is empty); otherwise it names what\n"
                        "still differs and the rollback command.\n"
                        "\n"
                        "Before the first change, the camera is saved to a backup file (--backup FILE,\n"
                        "else a new file in $XDG_STATE_HOME/kestrune/backups, named by camera and\n"
                        "time), named in the output. The apply stops at the first request that fails,\n"
                        "lists what was applied and what not, and prints the command that rolls back:\n"
                        "'kestrune apply BACKUP --camera HOST --prune --yes'. With --rollback-on-failure\n"
                        "it runs it by itself and reports the result.\n"
                        "\n"
                        "With --prune or --replace, a plan that removes something is asked about on a\n"
                        "terminal, as a reset is; without a terminal it is refused before anything is\n"
                        "sent, unless --yes is given. With --inventory the apply is asked about once\n"
                        "for all cameras; in place of FILE a folder holds each camera's own, NAME.xml\n"
                        "(a camera without one is skipped), and --serial and --max-fail stage the\n"
                        "rollout."),
         cameraOptions + fleetOptions + rolloutOptions
             + QStringList {QStringLiteral("prune"), QStringLiteral("replace"), QStringLiteral("yes"), QStringLiteral("backup"),
                            QStringLiteral("rollback-on-failure")}
             + secretOptions + commonOptions,
         {QStringLiteral("kestrune apply lobby.xml --camera 192.0.2.91 --user admin"),
          QStringLiteral("kestrune apply lobby.xml --camera 192.0.2.91 --user admin --prune --rollback-on-failure"),
          QStringLiteral("kestrune apply door-events.xml --camera 192.0.2.91 --user admin --replace --yes")},
         1, 1, applyCommand},
        {QStringLiteral("rollback"), QStringLiteral("[BACKUP] --camera HOST[:PORT] [options] | --inventory FILE [options]"),
         QStringLiteral("put a camera back as a backup holds it, exactly"),
         QStringLiteral("Makes the camera hold BACKUP exactly, as 'kestrune apply BACKUP --prune'\n"
                        "does, objects re-created where an update cannot reach, and reads it back to\n"
                        "check. Without BACKUP, the newest backup of that camera in the backup folder\n"
                        "($KESTRUNE_BACKUP_DIR, else $XDG_STATE_HOME/kestrune/backups) is used and\n"
                        "named: the newest by the camera, time and sequence each backup records in\n"
                        "itself, among the files of the user's own named as the camera's backups. A\n"
                        "file that does not qualify (another owner's, writable by others, a link, one\n"
                        "without a record or recording a time still to come) is named and skipped; a\n"
                        "folder that other users can write to, sticky or not, is refused.\n"
                        "\n"
                        "Before anything is sent, the camera as it is now is saved as a new backup\n"
                        "(see --backup), and a rollback that removes objects is asked about on a\n"
                        "terminal, as 'kestrune apply --prune' is; without a terminal it is refused\n"
                        "unless --yes is given. With --inventory, every camera goes back to its own\n"
                        "newest backup, asked once for all, with a line per camera. Exits 0 only when\n"
                        "the camera reads back as the backup."),
         cameraOptions + fleetOptions + QStringList {QStringLiteral("yes"), QStringLiteral("backup")} + secretOptions
             + commonOptions,
         {QStringLiteral("kestrune rollback --camera 192.0.2.91 --user admin"),
          QStringLiteral("kestrune rollback ~/.local/state/kestrune/backups/192.0.2.91-20260101T120000Z.xml --camera 192.0.2.91"),
          QStringLiteral("kestrune rollback --inventory site.ini --jobs 8 --yes")},
         0, 1, rollbackCameraCommand},
        {QStringLiteral("show"), QStringLiteral("FILE [--svg [--against OTHER | --camera HOST] [--background IMAGE] [-o FILE]]"),
         QStringLiteral("summarize a configuration file, or draw its motion windows"),
         QStringLiteral("Prints the objects of FILE by kind, each with its parameters.\n"
                        "\n"
                        "With --svg, draws FILE's motion windows instead, as an SVG picture: one frame\n"
                        "per image source in its aspect ratio (16:9 where the file holds no\n"
                        "resolution), each window at its place in the camera's 0..9999 frame, include\n"
                        "and exclude windows told apart by colour, line and pattern, with a legend and,\n"
                        "beside the frames, the events each window triggers. Each window carries its\n"
                        "parameters as a tooltip. --background IMAGE puts a snapshot of the scene under\n"
                        "the frames, embedded in the picture. --against OTHER draws the change from\n"
                        "OTHER to FILE instead: windows added, removed, moved, resized or otherwise\n"
                        "changed; --camera HOST the change from the camera as it is to FILE, as\n"
                        "'kestrune diff FILE --camera HOST' lists it. A difference needs files of\n"
                        "format 2."),
         QStringList {QStringLiteral("svg"), QStringLiteral("output"), QStringLiteral("against"), QStringLiteral("background")}
             + cameraOptions + commonOptions,
         {QStringLiteral("kestrune show lobby.xml"), QStringLiteral("kestrune show lobby.xml --svg -o lobby.svg"),
          QStringLiteral("kestrune show lobby.xml --svg --background snapshot.jpg -o lobby.svg"),
          QStringLiteral("kestrune show new.xml --svg --against old.xml -o change.svg"),
          QStringLiteral("kestrune show lobby.xml --svg --camera 192.0.2.90 --user admin -o change.svg")},
         1, 1, showCommand},
        {QStringLiteral("backup"), QStringLiteral("--inventory FILE --into DIR [options] | --camera HOST[:PORT] [options]"),
         QStringLiteral("capture every camera of an inventory into a folder, with history in git"),
         QStringLiteral("Captures every camera of the inventory into DIR/NAME.xml, NAME being the camera's\n"
                        "name in the inventory. A camera's file is written only when its capture\n"
                        "succeeded; a failed capture leaves its old file as it was.\n"
                        "\n"
                        "When DIR is the top of a git work tree, the run ends with one commit that holds\n"
                        "exactly the cameras whose configuration changed, its message naming them and\n"
                        "what changed per kind of object; when nothing changed, nothing is committed,\n"
                        "and the run is noted on the last commit instead (a git note, 'git log' shows\n"
                        "it). The commit is made with the 'git' command and the user's git settings.\n"
                        "Its message, or the note, names each camera that could not be captured, and\n"
                        "why. DIR must be writable by its owner alone, and its repository on a branch.\n"
                        "Each camera's secrets file is refused unless git ignores it and does not\n"
                        "track it (as 'git check-ignore' tells), with the command that mends it.\n"
                        "With --quiet, each camera that failed is still named on stderr.\n"
                        "\n"
                        "--metrics FILE writes the run's figures for Prometheus' node_exporter\n"
                        "(textfile collector): per camera the time of its last good capture, whether\n"
                        "it changed and whether it failed, and the run's duration and exit status.\n"
                        "\n"
                        "--push then pushes the branch to its upstream (git push), also when nothing\n"
                        "was committed, so that an earlier commit that did not reach it goes along;\n"
                        "a branch without an upstream goes to the repository's only remote and\n"
                        "gets it as its upstream. A push that fails leaves the commit in place, and\n"
                        "the exit status is 8; a push ends after five minutes, or at SIGINT or SIGTERM.\n"
                        "\n"
                        "With --camera instead, saves that one camera as a new backup in the backup\n"
                        "folder (or to --backup FILE), as apply does before a change: the file\n"
                        "'kestrune rollback --camera HOST' goes back to."),
         QStringList {QStringLiteral("inventory"), QStringLiteral("into")} + cameraOptions
             + QStringList {QStringLiteral("jobs"), QStringLiteral("push"), QStringLiteral("report"), QStringLiteral("metrics"),
                            QStringLiteral("backup"),
                            QStringLiteral("allow-shared-address"), QStringLiteral("limit")}
             + commonOptions,
         {QStringLiteral("kestrune backup --inventory site.ini --into /var/backups/cameras --jobs 8"),
          QStringLiteral("kestrune backup --inventory site.ini --into /var/backups/cameras --password-file ~/.camera --push"),
          QStringLiteral("kestrune backup --inventory site.ini --into /var/backups/cameras --report /var/www/cameras"),
          QStringLiteral("kestrune backup --camera 192.0.2.91 --user admin")},
         0, 0, backupCommand},
        {QStringLiteral("report"), QStringLiteral("--into SITE BACKUPS"),
         QStringLiteral("write a static report site of a backup folder"),
         QStringLiteral("Writes SITE/index.html, every camera of the backup folder BACKUPS (as 'kestrune\n"
                        "backup' keeps it) with its address, last change, last backup run and its\n"
                        "outcome, its objects per kind and a thumbnail of its motion windows; and one\n"
                        "page per camera, SITE/camera-NAME.html, with the picture of its windows, its\n"
                        "objects as a table, and, when BACKUPS is a git repository, its latest 50\n"
                        "commits, each with the change as 'kestrune diff' prints it and a picture of\n"
                        "what it changes in the windows.\n"
                        "\n"
                        "The pages are plain HTML and CSS, the pictures inline: they run no script and\n"
                        "fetch nothing, so they open from the folder itself (file://), print, and read\n"
                        "on a phone. Reads only what BACKUPS holds; sends nothing to any camera."),
         QStringList {QStringLiteral("into")} + commonOptions,
         {QStringLiteral("kestrune report --into /var/www/cameras /var/backups/cameras")},
         1, 1, reportCommand},
    };
    // The table lives as long as the program, so a CommandInfo pointer from findCommand() may be
    // kept while the command runs.
    return table;
}

// Matches the whole name, case included; abbreviations are not tried. An empty name matches no
// entry, which is what parseOptions() relies on when it is given no arguments at all.
const CommandInfo *findCommand(const QString &name)
{
    for (const CommandInfo &info : commandTable()) {
        if (info.name == name)
            return &info;
    }
    // Callers have to test for null, as this is how an unknown command is told.
    return nullptr;
}

// The key must be one of optionTable()'s. Callers take it from a command's optionKeys and not from
// what the user typed, so an unknown key is a mistake in the tables and not bad input.
const OptionInfo &findOption(const QString &key)
{
    for (const OptionInfo &info : optionTable()) {
        if (info.key == key)
            return info;
    }
    // Reaching this is undefined behaviour, not a reported error: adding a key to a command
    // without adding it to optionTable() breaks that command's help and parsing.
    Q_UNREACHABLE();
}

// The numbers are plain text and not made from the Exit constants that the code returns, so a
// changed or added status has to be written here by hand as well. The text ends both the general
// help's list of rules and each command's option list.
QString exitStatusHelp()
{
    return QStringLiteral("Exit status:\n"
                          "  0  every request succeeded\n"
                          "  1  some requests failed\n"
                          "  2  bad file or arguments, an output that cannot be written, or a reset that\n"
                          "     was not confirmed\n"
                          "  3  the camera was unreachable, did not answer, refused the login, or its\n"
                          "     certificate was refused\n"
                          "  7  (capture) the file was saved, but some parameters could not be kept;\n"
                          "     they are listed\n"
                          "  130, 143  interrupted by SIGINT or SIGTERM, after the request in flight\n"
                          "  With --inventory: 0 every camera succeeded, 4 some cameras failed, 5 none\n"
                          "  succeeded, 2 a bad inventory or arguments (nothing sent); 6 a backup whose\n"
                          "  files were written but not committed; 8 a backup committed but not pushed\n"
                          "  (--push).\n");
}

// The order told here is made in two places: checkDefaults() takes the settings file's
// password-file only when KESTRUNE_PASSWORD is not set, and loadPassword() then tries the file,
// the variable and the prompt. The 4096 repeats MaximumPasswordLine as text, so the two have to be
// changed together.
QString credentialsHelp()
{
    return QStringLiteral("Password:\n"
                          "  Never given on the command line. Read from the first line of --password-file\n"
                          "  FILE (at most 4096 bytes), else from the environment variable KESTRUNE_PASSWORD,\n"
                          "  else asked for without echo when --user is given and stdin is a terminal;\n"
                          "  otherwise empty. The password-file of ~/.config/kestrune/config is taken after\n"
                          "  KESTRUNE_PASSWORD, before the prompt (see SETTINGS in kestrune(1)).\n");
}

// Shown in the general help and in the help of commands that take --pin. The rules that --pin
// excludes --ca-file and --trust-new, and that all three need an https address, are kept by
// checkCameraOptions().
QString httpsHelp()
{
    return QStringLiteral("HTTPS:\n"
                          "  --camera https://HOST[:PORT] checks the camera's certificate before anything is\n"
                          "  sent: against the system's authorities, or those of --ca-file; or it must be\n"
                          "  the one certificate of --pin sha256:HEX (as 'openssl x509 -noout -fingerprint\n"
                          "  -sha256' prints it, colons optional), or the one recorded for the camera in the\n"
                          "  file of known cameras. --trust-new records the certificate of a camera not yet\n"
                          "  in that file; a camera whose certificate changed is refused. The file is\n"
                          "  $KESTRUNE_KNOWN_CAMERAS, else $XDG_CONFIG_HOME/kestrune/known_cameras\n"
                          "  (~/.config/kestrune/known_cameras). Over plain HTTP, a camera that asks for\n"
                          "  Basic authentication gets a warning: the password would cross readable.\n");
}

// Puts the general help together from the command table and the shared sections, so a new table
// entry shows up without a change here. The caller picks the stream: stdout when help was asked
// for, stderr when the command line was empty.
QString mainHelp()
{
    QString text = QStringLiteral("Usage: kestrune <command> [options]\n"
                                  "\n"
                                  "Captures a network camera's configuration into a file, replays such a file\n"
                                  "onto a camera, and resets a camera, through its HTTP parameter interface.\n"
                                  "\n"
                                  "Commands:\n");
    // The name is padded to ten columns with no blank after it: "capture" gets three blanks,
    // "rollback" two. A command name of ten letters or more would run straight into its summary.
    for (const CommandInfo &info : commandTable())
        text += QStringLiteral("  %1%2\n").arg(info.name, -10).arg(info.summary);
    text += QStringLiteral("\n"
                           "Run 'kestrune <command> --help' for a command's options.\n"
                           "\n");
    text += credentialsHelp() + QLatin1Char('\n') + httpsHelp() + QLatin1Char('\n') + exitStatusHelp();
    text += QStringLiteral("\n"
                           "Examples:\n"
                           "  kestrune capture --camera 192.0.2.90 --user admin -o lobby.xml\n"
                           "  kestrune capture --camera https://192.0.2.90 --trust-new --user admin -o lobby.xml\n"
                           "  kestrune show lobby.xml\n"
                           "  kestrune replay --camera 192.0.2.91 --user admin --reset-first lobby.xml\n"
                           "  kestrune diff lobby.xml --camera 192.0.2.92 --user admin\n"
                           "  kestrune apply lobby.xml --camera 192.0.2.92 --user admin\n"
                           "  kestrune backup --inventory site.ini --into ~/camera-backups --jobs 8\n");
    return text;
}

// Builds one command's help from its table entry, with the options in the order of optionKeys.
// That makes the order of the lists in commandTable() the order a reader sees, which is why some
// commands put their main options ahead of the shared lists.
QString commandHelp(const CommandInfo &info)
{
    // The three texts go in with one arg() call, which replaces all markers in a single pass; a
    // percent sign and digit inside a description would not be taken for a marker.
    QString text = QStringLiteral("Usage: kestrune %1 %2\n\n%3\n\nOptions:\n").arg(info.name, info.arguments, info.description);
    for (const QString &key : info.optionKeys) {
        const OptionInfo &option = findOption(key);
        // An option without a one-letter name gets four blanks, the width of "-c, ", so that the
        // long names stand in one column.
        QString names = option.shortName.isEmpty() ? QStringLiteral("    ") : QStringLiteral("-%1, ").arg(option.shortName);
        names += QLatin1String("--") + option.key;
        if (!option.valueName.isEmpty())
            names += QLatin1Char(' ') + option.valueName;
        // The field is 26 wide because the longest name fills it exactly: four blanks and
        // "--allow-shared-address" make 4 + 22 = 26. A longer name is not cut but pushes its
        // description out of the column. The indent of continued lines in optionTable() depends on
        // this width.
        text += QStringLiteral("  %1  %2\n").arg(names, -26).arg(option.description);
    }
    // Taking the option stands for needing the section: report, which talks to no camera, offers
    // neither password-file nor pin and so gets neither text.
    if (info.optionKeys.contains(QLatin1String("password-file")))
        text += QLatin1Char('\n') + credentialsHelp();
    if (info.optionKeys.contains(QLatin1String("pin")))
        text += QLatin1Char('\n') + httpsHelp();
    text += QLatin1Char('\n') + exitStatusHelp();
    text += QStringLiteral("\nExamples:\n");
    for (const QString &example : info.examples)
        text += QLatin1String("  ") + example + QLatin1Char('\n');
    return text;
}

namespace {

// Adds no line end; callers bring their own. Text is converted to the locale's encoding after
// masking. A failed write is not noticed here but leaves the stream's error mark, which run()
// looks at for stdout at the very end.
void printText(FILE *stream, const QString &text)
{
    // No secret of a file or a camera shows: not in a request, a plan or a diff line.
    fputs(maskSecrets(text).toLocal8Bit().constData(), stream);
}

// Returns the exit status, so a caller can report and leave in one statement. The message also
// goes into the JSON report through printError(), while the hint goes to stderr alone. An empty
// command points to the general help, used while no command is known yet.
int usageError(const QString &command, const QString &message)
{
    printError(message);
    printText(stderr, command.isEmpty() ? QStringLiteral("Try 'kestrune --help'.\n")
                                         : QStringLiteral("Try 'kestrune %1 --help'.\n").arg(command));
    return ExitBadInput;
}

// The message handler: the library's plain debug lines ("Request sent" and the like)
// only with --verbose, only errors with --quiet, and never the password.
struct MessageFilter {
    // The handler that was in place before filterMessage(); it does the actual writing of what the
    // filter lets through.
    QtMessageHandler previous = nullptr;
    // Both switches stay off until runCommand() has checked the options, so debug lines from the
    // parsing itself are dropped even with --verbose.
    bool verbose = false;
    bool quiet = false;
    // Set by loadPassword(), empty until then. It is compared by its length in filterMessage(), so
    // an empty or very short one changes nothing.
    QString secret;
};
// Never destroyed: Qt may still log while the program's statics are torn down.
MessageFilter &s_filter = *new MessageFilter;

// Decides by type first, then blanks. Debug and info lines need --verbose, warnings go unless
// --quiet, and critical and fatal messages pass in both cases. The type and context are handed on
// unchanged, so the message pattern set for --verbose still finds its category.
void filterMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if ((type == QtDebugMsg || type == QtInfoMsg) && !s_filter.verbose)
        return;
    if (type == QtWarningMsg && s_filter.quiet)
        return;
    // The library masks secrets in its messages; this covers anything else. Very
    // short passwords are left alone, as blanking them would garble every line.
    QString text = maskSecrets(message);
    // The size test also keeps out the empty secret that stands here while no password is loaded.
    if (s_filter.secret.size() >= 4) {
        text.replace(s_filter.secret, QLatin1String("****"));
        // A password may also appear as part of a URL, where it is written percent-encoded: "p@ss"
        // stands there as "p%40ss", which the plain replacement above does not find.
        text.replace(QString::fromLatin1(QUrl::toPercentEncoding(s_filter.secret)), QLatin1String("****"));
    }
    s_filter.previous(type, context, text);
}

// What the command line gives, asked only of the command's own options: the parser
// warns about others.
struct Given {
    // Both are references, so a Given must not outlive the command entry and the parser.
    // checkOptions() makes one on its stack and the checks use it only during their call.
    const CommandInfo &info;
    const QCommandLineParser &parser;

    // Asks the command's table entry and not the command line: it is true for an option the user
    // left out, as long as the command takes it.
    bool offered(const char *key) const { return info.optionKeys.contains(QLatin1String(key)); }
    // The test of offered() has to come first, as it keeps an option unknown to this parser from
    // being asked for. The checks can therefore name any option without first looking at which
    // command runs.
    bool isSet(const char *key) const { return offered(key) && parser.isSet(QLatin1String(key)); }
    // Gives an empty string for an option that is not offered, not given, or given with an empty
    // value. The checks tell the last case apart by pairing isSet() with isEmpty(), which is how
    // "--into=" becomes "missing DIR" and is not taken as left out.
    QString value(const char *key) const { return offered(key) ? parser.value(QLatin1String(key)) : QString(); }
};

// The files and other arguments after the options.
QString checkPositional(const Given &given, Options *options)
{
    // Stored before the counts are tested, since the later checks look at how many files there
    // are: two of them turn diff into a comparison without a camera.
    options->positional = given.parser.positionalArguments();
    // The message for diff is its own because its one required FILE can be completed in two ways,
    // by a camera or by a second file.
    if (options->positional.size() < given.info.minPositional)
        return given.info.name == QLatin1String("diff") ? QStringLiteral("missing FILE: give FILE --camera HOST, or FILE1 FILE2")
                                                  : QStringLiteral("missing FILE");
    // The index of the first surplus argument equals the permitted number: with a maximum of 1 and
    // the arguments a, b, c, the message names b.
    if (options->positional.size() > given.info.maxPositional)
        return QStringLiteral("unexpected argument '%1'").arg(printable(options->positional.value(given.info.maxPositional)));

    return QString();
}

// --inventory and what goes with it, and the options each camera's run gets.
QString checkFleetOptions(const Given &given, Options *options)
{
    // From here on an empty inventory means a run on a single camera; the checks for camera,
    // output and forwarding all branch on it, so it has to be filled before them.
    options->inventory = given.value("inventory");
    if (given.isSet("inventory") && options->inventory.isEmpty())
        return QStringLiteral("--inventory: missing FILE");
    if (given.isSet("camera") && given.isSet("inventory"))
        return QStringLiteral("--camera and --inventory exclude each other");
    // The backup command can do two jobs and has no default between them, so one of the two
    // options must choose. For other commands a missing camera is found later, in
    // checkCameraOptions().
    if (given.info.name == QLatin1String("backup") && options->inventory.isEmpty() && !given.isSet("camera"))
        return QStringLiteral("missing --inventory FILE (or --camera HOST for one camera's backup)");
    options->into = given.value("into");
    if (given.isSet("into") && options->into.isEmpty())
        return QStringLiteral("--into: missing DIR");
    // The report command is the exception, as there --into names the site's folder and no
    // inventory is involved.
    if (given.isSet("into") && options->inventory.isEmpty() && given.info.name != QLatin1String("report"))
        return QStringLiteral("--into goes with --inventory; a single camera's file is given with -o");
    if (given.isSet("jobs")) {
        bool ok = false;
        // A text that is no number, or one too large for an int, clears ok. Without --jobs the
        // value already in options stays, and checkDefaults() may put the user's own in its place.
        options->jobs = given.value("jobs").toInt(&ok);
        if (!ok || options->jobs < 1 || options->jobs > MaxJobs)
            return QStringLiteral("--jobs takes a number of cameras from 1 to %1").arg(MaxJobs);
    }
    if (given.isSet("serial")) {
        // Emptied first, so the batches are those of this command line alone even if the Options
        // passed in already held some.
        options->serial.clear();
        for (const QString &batch : given.value("serial").split(QLatin1Char(','))) {
            const QString size = batch.trimmed();
            const bool percent = size.endsWith(QLatin1Char('%'));
            bool ok = false;
            // Text that is no number leaves ok false. So does an empty entry: "5," splits into "5"
            // and "", and the second one refuses the whole list instead of being passed over.
            const int number = (percent ? size.chopped(1) : size).toInt(&ok);
            // Zero and negative numbers have to be refused, as the sign carries a meaning in the
            // stored list. Only percentages have an upper bound; a plain count may be larger than
            // the number of cameras.
            if (!ok || number < 1 || (percent && number > 100))
                return QStringLiteral("--serial takes the cameras of each batch, N[,M...], each a number from 1 or a "
                                      "percentage from 1% to 100%, not '%1'")
                    .arg(printable(given.value("serial")));
            // One list holds both kinds of size: a count is stored as it is, a percentage as its
            // negative. "2,25%" becomes 2 and -25, and whoever reads the list has to look at the
            // sign first.
            options->serial.append(percent ? -number : number);
        }
    }
    if (given.isSet("max-fail")) {
        const QString bound = given.value("max-fail").trimmed();
        const bool percent = bound.endsWith(QLatin1Char('%'));
        bool ok = false;
        const int number = (percent ? bound.chopped(1) : bound).toInt(&ok);
        if (!ok || number < 1 || (percent && number > 100))
            return QStringLiteral("--max-fail takes a number of cameras from 1 or a percentage from 1% to 100%, not '%1'")
                .arg(printable(bound));
        // Same sign rule as for the batches: "3" is stored as 3 failed cameras, "10%" as -10.
        options->maxFail = percent ? -number : number;
    }
    // When both are given without an inventory, the message names --serial.
    if ((given.isSet("serial") || given.isSet("max-fail")) && options->inventory.isEmpty())
        return QStringLiteral("--%1 goes with --inventory").arg(given.isSet("serial") ? QLatin1String("serial") : QLatin1String("max-fail"));
    options->allowSharedAddress = given.isSet("allow-shared-address");
    if (options->allowSharedAddress && options->inventory.isEmpty())
        return QStringLiteral("--allow-shared-address goes with --inventory");
    options->limit = given.value("limit");
    if (given.isSet("limit") && options->limit.isEmpty())
        return QStringLiteral("--limit: missing PATTERN");
    if (given.isSet("limit") && options->inventory.isEmpty())
        return QStringLiteral("--limit goes with --inventory");
    options->json = given.isSet("json");
    // Keeps the command's option list with the options, so that code holding only an Options can
    // still tell what the command takes.
    options->offered = given.info.optionKeys;
    if (!options->inventory.isEmpty()) {
        // Each camera's run gets the options as given, but those the fleet run sets per
        // camera (address, output, credentials, pin) or handles itself.
        static const QStringList perCamera = {QStringLiteral("camera"), QStringLiteral("output"), QStringLiteral("user"),
                                              QStringLiteral("password-file"), QStringLiteral("pin"),
                                              QStringLiteral("ca-file"), QStringLiteral("trust-new"),
                                              QStringLiteral("inventory"), QStringLiteral("jobs"), QStringLiteral("into"),
                                              QStringLiteral("serial"), QStringLiteral("max-fail"),
                                              QStringLiteral("allow-shared-address"), QStringLiteral("limit"),
                                              QStringLiteral("json"),
                                              QStringLiteral("yes"), QStringLiteral("quiet"),
                                              QStringLiteral("help"), QStringLiteral("push"), QStringLiteral("report"),
                                              QStringLiteral("metrics")};
        if (given.offered("pin") && given.parser.isSet(QStringLiteral("pin")))
            return QStringLiteral("with --inventory, a camera's pin is given on its line as pin=");
        // One file for every camera would hold only the last one's.
        if (given.offered("backup") && given.parser.isSet(QStringLiteral("backup")))
            return QStringLiteral("with --inventory, --backup FILE would name one file for every camera");
        // Walks the command's list and not the command line, so the forwarded options come out in
        // table order: "apply --prune --timeout 10" forwards "--timeout=10" and then "--prune".
        // The order in which the user gave different options is not kept.
        for (const QString &key : given.info.optionKeys) {
            if (perCamera.contains(key) || !given.parser.isSet(key))
                continue;
            // A flag goes along as its bare name, since the parser takes no value for an option
            // without a value name.
            if (findOption(key).valueName.isEmpty()) {
                options->forwarded.append(QLatin1String("--") + key);
            } else {
                // Each occurrence of a repeated option is passed on. Name and value are joined
                // with "=" into one argument, so a value that starts with a dash or holds blanks
                // is still read as the value.
                for (const QString &text : given.parser.values(key))
                    options->forwarded.append(QStringLiteral("--%1=%2").arg(key, text));
            }
        }
    }

    return QString();
}

// How a change is planned and made, and what a plan or diff compares.
QString checkChangeOptions(const Given &given, Options *options)
{
    // Options that a command does not take come out false here, so a handler may read these flags
    // without asking which command is running.
    options->prune = given.isSet("prune");
    options->replace = given.isSet("replace");
    options->dryRun = given.isSet("dry-run");
    options->rollbackOnFailure = given.isSet("rollback-on-failure");
    options->push = given.isSet("push");
    options->replayPlan = given.isSet("replay");
    options->backup = given.value("backup");
    if (given.isSet("backup") && options->backup.isEmpty())
        return QStringLiteral("--backup: missing FILE");
    // A replay's requests are made without reading the camera, while --prune and --replace depend
    // on what the camera holds. The two kinds of plan cannot be joined.
    if (options->prune && options->replayPlan)
        return QStringLiteral("--prune and --replay exclude each other");
    if (options->replace && options->replayPlan)
        return QStringLiteral("--replace and --replay exclude each other");
    if (options->replace && options->prune)
        return QStringLiteral("--replace and --prune exclude each other: --prune removes every object the file does "
                              "not hold, --replace only those of a Name it holds");
    // Two files are compared without a camera; a plan reads the camera only when named.
    const bool twoFiles = given.info.name == QLatin1String("diff") && options->positional.size() == 2;
    // Relies on checkPositional() having stored the files. diff with two files needs neither
    // address nor login, so a camera beside them would have no part in the comparison.
    if (twoFiles && (given.isSet("camera") || given.isSet("inventory")))
        return QStringLiteral("compare two files, or a file with --camera, not both");
    // Without a camera, plan falls back to listing a replay's requests, which remove nothing.
    // --prune is refused there so that the user does not read that list as the plan of a pruning
    // apply; --replace is treated alike below.
    if (given.info.name == QLatin1String("plan") && !given.isSet("camera") && !given.isSet("inventory") && (options->prune))
        return QStringLiteral("--prune goes with --camera: the plan of an apply reads the camera");
    if (given.info.name == QLatin1String("plan") && !given.isSet("camera") && !given.isSet("inventory") && (options->replace))
        return QStringLiteral("--replace goes with --camera: the plan of an apply reads the camera");
    return QString();
}

// The camera: its address and whom it must be over HTTPS.
QString checkCameraOptions(const Given &given, Options *options)
{
    const bool twoFiles = given.info.name == QLatin1String("diff") && options->positional.size() == 2;
    // Offering password-file marks a command that logs in to a camera. Four cases do without
    // --camera all the same: a run on an inventory, diff with two files, and plan and show, which
    // can work from the file alone. So "capture -o a.xml" and "diff a.xml" are told that the
    // camera is missing, while "plan a.xml" is not.
    const bool needsCamera = given.offered("password-file") && options->inventory.isEmpty() && !twoFiles
        && given.info.name != QLatin1String("plan") && given.info.name != QLatin1String("show");
    options->camera = given.value("camera");
    // An address that was given is checked even where none is needed, so plan and show refuse a
    // malformed one too.
    if (given.isSet("camera") || needsCamera) {
        if (options->camera.isEmpty())
            return QStringLiteral("missing --camera HOST[:PORT]");
        // User info in the address would put a password on the command line, and in
        // every message that names the camera: neither is echoed back.
        if (options->camera.contains(QLatin1Char('@')))
            return QStringLiteral("--camera takes [https://]HOST[:PORT] only; give the user with --user and the "
                                  "password as described under 'Password' in 'kestrune --help'");
        CameraAddress address;
        const QString problem = parseCameraAddress(options->camera, &address);
        if (!problem.isEmpty())
            return QStringLiteral("--camera: %1").arg(printable(problem));
        // The camera is kept twice: options->camera as typed, for messages and the report, and the
        // parsed host and port in address. The https flag set here decides below whether the
        // certificate options may be used.
        options->https = address.https;
        options->address = address.hostPort;
    }

    options->caFile = given.value("ca-file");
    if (given.isSet("ca-file") && options->caFile.isEmpty())
        return QStringLiteral("--ca-file: missing FILE");
    if (given.isSet("pin")) {
        // An empty result is how a malformed fingerprint is told, so it must not be stored as if
        // no pin had been given; the command ends here instead.
        options->pin = parseFingerprint(given.value("pin"));
        if (options->pin.isEmpty())
            return QStringLiteral("--pin takes sha256: and the 64 hex digits of the certificate's SHA-256 fingerprint, "
                                  "as 'openssl x509 -noout -fingerprint -sha256' prints it");
    }
    options->trustNew = given.isSet("trust-new");
    if (given.isSet("pin") && !options->inventory.isEmpty())
        return QStringLiteral("--pin names one camera's certificate: with --inventory, give each camera its pin= there");
    // With an inventory, each camera's address says whether they apply to it.
    for (const char *key : {"ca-file", "pin", "trust-new"}) {
        // Has to run after the address was parsed, as https is set there. The options are refused
        // over plain HTTP, where no certificate is checked and the user would rely on something
        // that has no effect.
        if (given.isSet(key) && !options->https && options->inventory.isEmpty())
            return QStringLiteral("--%1 is for a camera reached over HTTPS: --camera https://HOST[:PORT]")
                .arg(QLatin1String(key));
    }
    // A pin settles alone which certificate is accepted. The other two options describe different
    // ways to decide, so together they would leave open which one counts.
    if (given.isSet("pin") && (given.isSet("trust-new") || given.isSet("ca-file")))
        return QStringLiteral("--pin names the one certificate to accept: it goes without --ca-file and --trust-new");

    return QString();
}

// Where a command writes its file.
QString checkOutputOptions(const Given &given, Options *options)
{
    // Of the two commands that take -o, capture must have it for a single camera and may not have
    // it with an inventory, where --into gives the folder. For show it is optional: without it,
    // options->output is left as it was and the branch below is not entered.
    if (given.offered("output") && !options->inventory.isEmpty()) {
        if (given.isSet("output"))
            return QStringLiteral("with --inventory, give a folder with --into DIR instead of -o");
    } else if (given.offered("output") && (given.info.name != QLatin1String("show") || given.isSet("output"))) {
        options->output = given.value("output");
        if (options->output.isEmpty())
            return QStringLiteral("missing -o FILE");
        // The JSON document and the saved file would end up mixed in one stream, and neither could
        // be read back.
        if (options->output == QLatin1String("-") && options->json)
            return QStringLiteral("-o - and --json both write to standard output; give -o a FILE");
    }
    // Concerns capture and backup with an inventory. report takes --into as well but offers no
    // inventory, so it does not come through this test.
    if (given.offered("into") && !options->inventory.isEmpty() && options->into.isEmpty())
        return QStringLiteral("missing --into DIR");
    return QString();
}

// The login and the time-out.
QString checkLoginOptions(const Given &given, Options *options)
{
    // Empty when --user is missing; checkDefaults() then fills in the user's default. A --user
    // given with an empty value counts as given and stays empty, and loadPassword() does not
    // prompt in that case.
    options->user = given.value("user");
    options->passwordFile = given.value("password-file");
    if (given.isSet("password-file") && options->passwordFile.isEmpty())
        return QStringLiteral("--password-file: missing FILE");
    if (given.isSet("timeout")) {
        bool ok = false;
        const double seconds = given.value("timeout").toDouble(&ok);
        // The upper bound of one day also keeps the conversion below within an int: 86400 s are
        // 86,400,000 ms.
        if (!ok || seconds < 0 || seconds > 86400)
            return QStringLiteral("--timeout takes a number of seconds from 0 to 86400");
        // Zero stands for no time-out, so a small positive value must not round down to it: 0.0001
        // s rounds to 0 ms and is raised to 1. 2.5 s become 2500 ms.
        options->timeoutMs = seconds > 0 ? qMax(1, qRound(seconds * 1000)) : 0;
    }
    return QString();
}

// What a command reads and writes beside its own file: format, picture, report, secrets, colour.
QString checkFileOptions(const Given &given, Options *options)
{
    if (given.isSet("format")) {
        const QString format = given.value("format");
        if (format != QLatin1String("1") && format != QLatin1String("2"))
            return QStringLiteral("--format takes 1 or 2");
        // The text was compared with "1" and "2" before, so the conversion cannot fail and forms
        // such as "02" are refused.
        options->format = format.toInt();
    }
    options->svg = given.isSet("svg");
    options->against = given.value("against");
    options->background = given.value("background");
    // show without --svg prints text from the file alone. The four options below have no part in
    // that and are refused rather than ignored; an -o, for instance, would otherwise leave the
    // user without the file asked for.
    if (given.info.name == QLatin1String("show") && !options->svg) {
        for (const char *key : {"against", "background", "camera", "output"}) {
            if (given.isSet(key))
                return QStringLiteral("--%1 goes with --svg").arg(QLatin1String(key));
        }
    }
    if ((given.isSet("against") && options->against.isEmpty()) || (given.isSet("background") && options->background.isEmpty()))
        return QStringLiteral("--%1: missing FILE").arg(QLatin1String(given.isSet("against") ? "against" : "background"));
    // A picture shows the change from one starting point, which is either another file or the
    // camera.
    if (given.isSet("against") && given.isSet("camera"))
        return QStringLiteral("draw the change from a file (--against) or from a camera (--camera), not both");
    options->reportSite = given.value("report");
    if (given.isSet("report") && options->reportSite.isEmpty())
        return QStringLiteral("--report: missing SITE");
    options->metrics = given.value("metrics");
    if (given.isSet("metrics") && options->metrics.isEmpty())
        return QStringLiteral("--metrics: missing FILE");
    options->stat = given.isSet("stat");
    options->redact = given.isSet("redact");
    options->secretsFile = given.value("secrets");
    if (given.isSet("secrets") && options->secretsFile.isEmpty())
        return QStringLiteral("--secrets: missing FILE");
    options->withoutSecrets = given.isSet("without-secrets");
    // Compares the format after --format was read, so the order of the two options on the command
    // line does not matter. Leaving --format out is accepted, since the default is 2.
    if (options->redact && options->format != 2)
        return QStringLiteral("--redact writes placeholders into a file of format 2; leave out --format 1");
    if (given.isSet("color")) {
        const QString when = given.value("color");
        if (when != QLatin1String("auto") && when != QLatin1String("always") && when != QLatin1String("never"))
            return QStringLiteral("--color takes auto, always or never");
        // "always" wins over the surroundings, "auto" asks colorByDefault(), and "never" fails
        // both tests and gives false.
        options->color = when == QLatin1String("always") || (when == QLatin1String("auto") && colorByDefault());
    } else {
        // Without --color the result is that of "auto", but only for a command that has the
        // option; the others stay uncoloured.
        options->color = given.offered("color") && colorByDefault();
    }
    return QString();
}

// The user's own defaults, and how much is said.
QString checkDefaults(const Given &given, Options *options)
{
    // Defaults of the user's own: the environment, then the configuration file.
    if (given.offered("user") && !given.isSet("user"))
        options->user = defaultUser();
    // The variable has to rank above the settings file, but loadPassword() looks at passwordFile
    // first. Leaving passwordFile empty while KESTRUNE_PASSWORD is set, even to an empty value, is
    // what keeps that order.
    if (given.offered("password-file") && !given.isSet("password-file") && !qEnvironmentVariableIsSet("KESTRUNE_PASSWORD"))
        options->passwordFile = userDefaults().passwordFile;
    // A count of zero or less in the user's settings leaves the built-in number in place, and
    // --jobs on the command line goes before both.
    if (given.offered("jobs") && !given.isSet("jobs") && userDefaults().jobs > 0)
        options->jobs = userDefaults().jobs;
    options->yes = given.isSet("yes");
    options->resetFirst = given.isSet("reset-first");
    options->verbose = given.isSet("verbose");
    options->quiet = given.isSet("quiet");
    // One asks for more output and the other for less; there is no order of rank between them.
    if (options->verbose && options->quiet)
        return QStringLiteral("--verbose and --quiet exclude each other");
    return QString();
}

// Checks the parsed options against the command, in the order a person reads them;
// returns a message, or an empty string.
QString checkOptions(const CommandInfo &info, const QCommandLineParser &parser, Options *options)
{
    const Given given {info, parser};
    // The order is needed and not just a matter of taste. checkPositional() stores the files that
    // tell a two-file diff, checkFleetOptions() sets inventory and json for the camera and output
    // checks, and checkDefaults() comes after checkLoginOptions(), which would overwrite the
    // default user with an empty one.
    for (QString (*check)(const Given &, Options *) : {checkPositional, checkFleetOptions, checkChangeOptions,
                                                       checkCameraOptions, checkOutputOptions, checkLoginOptions,
                                                       checkFileOptions, checkDefaults}) {
        // Stops at the first problem. The Options are then filled only in part, so a caller that
        // gets a message must not go on to use them.
        if (QString problem = check(given, options); !problem.isEmpty())
            return problem;
    }
    return QString();
}

// Registers just the options this command takes, which is why another command's option ends as
// "unknown option" in the parse. No default values are given, so the parser returns an empty
// string for an option that was left out.
void addCommandOptions(const CommandInfo &info, QCommandLineParser *parser)
{
    for (const QString &key : info.optionKeys) {
        const OptionInfo &option = findOption(key);
        QStringList names = {option.key};
        // An empty string is no valid option name for the parser, so it is added only when the
        // option has a short one.
        if (!option.shortName.isEmpty())
            names.prepend(option.shortName);
        parser->addOption(QCommandLineOption(names, option.description, option.valueName));
    }
}

// Looks for the two exact spellings, with one dash or two, alone or followed by "=".
// --password-file matches neither "--password" nor "--password=" and passes. With a separate
// value, as in "--password x", the option alone is enough to refuse the line.
bool isPasswordArgument(const QString &argument)
{
    return argument == QLatin1String("--password") || argument.startsWith(QLatin1String("--password="))
        || argument == QLatin1String("-password") || argument.startsWith(QLatin1String("-password="));
}

} // namespace

// With --json, stdout holds the document only.
bool s_json = false;

// For a command's result on stdout; the line end is added here. With --json the line is dropped
// and not moved elsewhere, so a handler must also put into the report what the document should
// hold. It does not look at --quiet; callers decide that.
void printResult(const QString &line)
{
    if (!s_json)
        printText(stdout, line + QLatin1Char('\n'));
}

// Goes to two places, the report, where it becomes part of the JSON document, and stderr. --quiet
// does not silence it. The text should already have passed printable() where it holds names or
// paths from outside.
void printError(const QString &message)
{
    report().addError(message);
    // stdout is buffered and stderr is not, so without the flush an error could show above result
    // lines that were printed before it when both go to one terminal or log.
    fflush(stdout);
    printText(stderr, QLatin1String("kestrune: ") + message + QLatin1Char('\n'));
}

// Shows a message exactly as printError() does but leaves the report's errors alone. It suits a
// failure that the caller records in the report in its own form, which would otherwise stand there
// twice.
void printCameraError(const QString &message)
{
    fflush(stdout);
    printText(stderr, QLatin1String("kestrune: ") + message + QLatin1Char('\n'));
}

// Remarks go to stderr so that stdout can be piped as pure results. They are left out of the
// report, so with --json a reader of the document alone does not see them.
void printNote(const Options &options, const QString &message)
{
    if (!options.quiet)
        printText(stderr, message + QLatin1Char('\n'));
}

// True on the first call in the process and false from then on. Whoever notices an interrupt asks
// this before telling it, and so it is told once however many places notice; the mark is not reset
// by a later run().
bool firstInterruptNote()
{
    static bool told = false;
    const bool first = !told;
    told = true;
    return first;
}

// Makes text from files, cameras or the command line fit for a terminal line. Control characters
// become \xNN and a backslash is doubled, so a written escape can be told from one that was in the
// text: a tab gives \x09, while the four characters \x09 give \\x09. Apply it once, as a second
// pass would double the backslashes again.
QString printable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // Covers three ranges: below 0x20, DEL at 0x7f, and 0x80 to 0x9f. The last one counts
        // because some terminals obey those codes as well; 0x9b, for example, starts a control
        // sequence on its own. From 0xa0 on, characters are left as they are.
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0))
            result += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('\\'))
            result += QLatin1String("\\\\");
        else
            result += c;
    }
    return result;
}

// Returns an empty string when the file can be loaded, else one line with path and reason. The
// parsed configuration is moved into faithful only for a file of format 2; for the first format
// faithful stays untouched even on success, so an empty result alone does not mean that it was
// filled. It may be null when only the check is wanted.
QString configFileProblem(const QString &path, Kestrune::Configuration *faithful)
{
    // The library's own loader says what is wrong, exactly as a replay would find it: the
    // model's for a file of format 2, a controller's for the first format.
    QString why;
    if (Kestrune::Configuration::formatOfFile(path) == Kestrune::Configuration::FileFormat::Faithful) {
        Kestrune::Configuration configuration;
        if (configuration.load(path, &why)) {
            if (faithful)
                *faithful = std::move(configuration);
            return QString();
        }
    } else {
        // Declared before the controller, which holds a pointer to it, so that it is destroyed
        // after the controller.
        QNetworkAccessManager manager;
        Kestrune::Kestrune controller(&manager);
        if (controller.setConfig(path))
            return QString();
        why = controller.errorString();
    }
    // The loader may put the path before its reason. It is cut off here, with the two characters
    // of ": ", because the line below adds the path again in printable form: "a.xml: no root"
    // comes out once and not as "a.xml: a.xml: no root".
    if (why.startsWith(path + QLatin1String(": ")))
        why.remove(0, path.size() + 2);
    return QStringLiteral("%1: %2").arg(printable(path), printable(why));
}

// Returns an empty string on success and otherwise the message; the password is set only on
// success. An empty file or empty first line is no error and gives an empty password.
QString readPasswordFile(const QString &path, QString *password)
{
#ifdef Q_OS_LINUX
    // From here on the process holds a password: no core dump, and no other process of
    // the same user may read its memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("--password-file %1: %2").arg(printable(path), file.errorString());
    // A password is a short line; a file such as /dev/zero must not be read for ever.
    // readLine(n) gives at most n - 1 bytes: one more than a whole line may take.
    QByteArray line = file.readLine(MaximumPasswordLine + 2);
    // The bound counts the line end: 4095 bytes and a newline make 4096 and pass, 4096 bytes and a
    // newline do not. A last line of 4096 bytes without a newline passes too.
    if (line.size() > MaximumPasswordLine) {
        // What was read may be most of a password, so the buffer is overwritten before it is given
        // back to the heap.
        line.fill('\0');
        return QStringLiteral("--password-file %1: no line end within the first %2 bytes; the password is "
                              "the first line of the file")
            .arg(printable(path))
            .arg(MaximumPasswordLine);
    }
    file.close();
    // Takes off "\n" as well as "\r\n", so a file saved with either line end gives the same
    // password. Blanks and tabs at the end are kept, since they may belong to it.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    // Clears this buffer only; the password lives on in the caller's string.
    line.fill('\0');
    return QString();
}

// Fills options.password from the first source that applies: the password file, the environment,
// the prompt. Call it after the options were checked, as these decide the source, and before the
// first request, so that messages about requests are already blanked. It returns false only when a
// password file cannot be used; having no password at all is a success.
bool loadPassword(Options &options)
{
#ifdef Q_OS_LINUX
    // Needed here as well as in readPasswordFile(), since a password from the environment or the
    // prompt does not pass through that function.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    if (!options.passwordFile.isEmpty()) {
        const QString problem = readPasswordFile(options.passwordFile, &options.password);
        if (!problem.isEmpty()) {
            // A password file that cannot be read ends the attempt. Going on to the variable or
            // the prompt would use another password than the one the user named.
            printError(problem);
            return false;
        }
    } else if (qEnvironmentVariableIsSet("KESTRUNE_PASSWORD")) {
        // The test above asks whether the variable is set and not whether it holds anything, so an
        // empty one means an empty password and stops the prompt.
        options.password = qEnvironmentVariable("KESTRUNE_PASSWORD");
    } else if (!options.user.isEmpty() && stdinIsTerminal()) {
        // Without a user name the camera is used without login: no prompt then.
        if (!readHiddenLine(QStringLiteral("Password for %1 on %2: ").arg(printable(options.user), options.camera),
                            &options.password)) {
            // An input that was broken off may have left part of a line; it is dropped, and the
            // run goes on with an empty password.
            options.password.clear();
        }
    }
    // Done for all three sources. The filter blanks the password in Qt's messages, the report in
    // the JSON document; an empty one is passed on too and replaces what an earlier call had set.
    s_filter.secret = options.password;
    report().setSecret(options.password);
    return true;
}

// Tells whether a question could be answered at all, without asking it. A handler can call this
// before it spends time reading the camera, and so refuse at the start what confirmReset() would
// refuse at the end. It prints the reason itself, so the caller just returns.
bool resetMayBeConfirmed(const Options &options)
{
    if (options.yes || stdinIsTerminal())
        return true;
    printError(QStringLiteral("not removing anything from %1 without confirmation: stdin is not a terminal, "
                              "add --yes to go ahead")
                   .arg(options.camera));
    return false;
}

// True means go ahead: by --yes without a question, or by the answer. Each false has already been
// explained on stderr, so the caller must not add a message of its own. It tests the terminal
// again and does not need resetMayBeConfirmed() to have been called.
bool confirmReset(const Options &options, const QString &question)
{
    if (options.yes)
        return true;
    if (!resetMayBeConfirmed(options))
        return false;
    if (askYesNo(question))
        return true;
    printError(QStringLiteral("nothing removed"));
    return false;
}

namespace {

int runCommand(const QStringList &arguments, bool *printed);

} // namespace

int run(const QStringList &arguments)
{
    // Known before the arguments are checked, so that a bad command line also ends
    // with a document.
    s_json = false;
    // Looks for the exact word before "--", after which arguments are files. It does not know
    // which options take values; it is settled before the parser exists, because a command line
    // the parser refuses still has to end in a document.
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        s_json = s_json || argument == QLatin1String("--json");
    }
    report().setWanted(s_json);
    bool printed = false; // help and version went to stdout
    const int status = runCommand(arguments, &printed);
    // An interrupt that came while nothing waited for it.
    if (interruptSignal() != 0 && firstInterruptNote())
        printError(QStringLiteral("interrupted"));
    // Printed after the handler has returned, so that the document can hold the final status and
    // all errors, including the interrupt noted just above. When help or the version was printed,
    // no document follows it on stdout.
    if (s_json && !printed) {
        fflush(stdout);
        fputs(report().toJson(status).constData(), stdout);
    }
    // A result that did not reach standard output whole is no success.
    const bool flushed = fflush(stdout) == 0;
    // Taken at once, since the calls that follow may change errno before the message is made.
    const int error = errno;
    // ferror() also catches a write that failed earlier, when the buffer filled up in the middle
    // of the run and the last flush had nothing left to do. There is no reason to name in that
    // case, so the message goes without one. A status that already tells a graver failure, such as
    // an unreachable camera, is kept below.
    if (!flushed || ferror(stdout)) {
        printText(stderr, QStringLiteral("kestrune: standard output could not be written%1\n")
                              .arg(flushed ? QString() : QLatin1String(": ") + qt_error_string(error)));
        // A diff's 1 and a replay's failed requests were results too, and they are lost.
        return status == ExitOk || status == ExitRequestsFailed || status == ExitCaptureIncomplete ? ExitBadInput : status;
    }
    return status;
}

namespace {

// Takes the arguments through a fixed order: refuse a password, answer help and version, find the
// command, parse, check, run. Each step that fails prints its own message and returns
// ExitBadInput. *printed is set where help or the version went to stdout and is otherwise left
// alone.
int runCommand(const QStringList &arguments, bool *printed)
{
    // Installed before the parser is used, so that its warnings pass through the filter too.
    s_filter.previous = qInstallMessageHandler(filterMessage);
    if (!arguments.isEmpty())
        report().setCommand(arguments.first());

    // Refused before anything else, so that the value is never parsed or echoed.
    for (const QString &argument : arguments) {
        // Behind "--" everything is a file name, so a file called --password can still be given.
        if (argument == QLatin1String("--"))
            break;
        if (isPasswordArgument(argument)) {
            printError(QStringLiteral(
                "--password is not accepted: a password on the command line can be seen by other users "
                "in the process list and stays in the shell history. Use --password-file FILE, the "
                "environment variable KESTRUNE_PASSWORD, or type it at the prompt (with --user, on a terminal)."));
            return ExitBadInput;
        }
    }

    // With no arguments the help counts as an error message: it goes to stderr and the status is
    // ExitBadInput, so a script that lost its arguments does not take this for a success.
    if (arguments.isEmpty()) {
        printText(stderr, mainHelp());
        return ExitBadInput;
    }
    const QString first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        *printed = true;
        printText(stdout, mainHelp());
        return ExitOk;
    }
    if (first == QLatin1String("--version")) {
        *printed = true;
        printText(stdout, QStringLiteral("kestrune %1\n").arg(QStringLiteral(KESTRUNE_VERSION_STRING)));
        return ExitOk;
    }
    // Run by the build: the manual page and the shell completions, from the tables above.
    if (first == QLatin1String("--generate"))
        return generateShellDocument(arguments.mid(1));
    if (first == QLatin1String("help")) {
        *printed = true;
        if (arguments.size() == 1) {
            printText(stdout, mainHelp());
            return ExitOk;
        }
        // Arguments after the command's name are ignored here, so "kestrune help apply x" shows
        // the help of apply.
        const CommandInfo *info = findCommand(arguments.at(1));
        if (!info)
            return usageError(QString(), QStringLiteral("unknown command '%1'").arg(printable(arguments.at(1))));
        printText(stdout, commandHelp(*info));
        return ExitOk;
    }
    const CommandInfo *info = findCommand(first);
    if (!info) {
        // An option in first place gets a hint about the order, as "unknown command '--camera'"
        // would send the user looking for the wrong mistake.
        if (first.startsWith(QLatin1Char('-')))
            return usageError(QString(), QStringLiteral("a command comes first, such as 'kestrune capture'"));
        return usageError(QString(), QStringLiteral("unknown command '%1'").arg(printable(first)));
    }

    QCommandLineParser parser;
    addCommandOptions(*info, &parser);
    // The parser skips the first entry as the program's name, so the command's name is replaced by
    // "kestrune" and does not turn up as a positional argument. parse() reports failure by its
    // return value, where process() would print and end the program itself.
    if (!parser.parse(QStringList {QStringLiteral("kestrune")} + arguments.mid(1))) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty())
            return usageError(info->name, printable(parser.errorText()));
        // The parser returns names without dashes. One character means a short option, so x is
        // shown as "-x" and colour as "--colour", close to what was typed.
        const QString dashes = unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
        return usageError(info->name, QStringLiteral("unknown option '%1%2'").arg(dashes, printable(unknown.first())));
    }
    // Comes before the checks, so that "kestrune capture --help" works without the camera and file
    // that capture requires.
    if (parser.isSet(QStringLiteral("help"))) {
        *printed = true;
        printText(stdout, commandHelp(*info));
        return ExitOk;
    }

    // Placed after all the help branches, so a settings file with an error does not keep the user
    // from reading the help, but before checkOptions(), which uses those settings.
    if (!userDefaults().error.isEmpty()) {
        printError(userDefaults().error);
        return ExitBadInput;
    }
    Options options;
    options.command = info->name;
    const QString problem = checkOptions(*info, parser, &options);
    if (!problem.isEmpty())
        return usageError(info->name, problem);

    s_filter.verbose = options.verbose;
    s_filter.quiet = options.quiet;
    if (options.verbose) {
        // Two gates have to open for a debug line: this rule lets the library's category produce
        // it, and the filter's verbose flag, set above, lets it through.
        QLoggingCategory::setFilterRules(QStringLiteral("kestrune.debug=true"));
        qSetMessagePattern(QStringLiteral("%{type}: %{if-category}%{category}: %{endif}%{message}"));
    }
    if (!options.camera.isEmpty())
        report().setCamera(options.camera);
    // Most commands with an inventory run once per camera through fleetCommand(), which gets the
    // forwarded options. backup and rollback are sent to their own handlers with the inventory
    // still set, and have to deal with it there.
    if (!options.inventory.isEmpty() && info->name != QLatin1String("backup") && info->name != QLatin1String("rollback"))
        return fleetCommand(options);
    return info->handler(options);
}

} // namespace

// Parses and checks a command line as runCommand() does, but runs no handler and hands the problem
// back instead of printing it. The first argument is the command. On a message the Options may be
// half filled and are not to be used; an empty string means they are complete.
QString parseOptions(const QStringList &arguments, Options *options)
{
    // value(0) gives an empty string for an empty list, where at(0) would not be permitted; the
    // lookup then fails and the caller gets the message for an unknown command.
    const CommandInfo *info = findCommand(arguments.value(0));
    if (!info)
        return QStringLiteral("unknown command '%1'").arg(printable(arguments.value(0)));
    QCommandLineParser parser;
    addCommandOptions(*info, &parser);
    if (!parser.parse(QStringList {QStringLiteral("kestrune")} + arguments.mid(1)))
        return printable(parser.errorText());
    options->command = info->name;
    return checkOptions(*info, parser, options);
}

} // namespace KestruneCli
