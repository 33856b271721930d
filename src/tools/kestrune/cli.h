#ifndef KESTRUNE_CLI_CLI_H
#define KESTRUNE_CLI_CLI_H

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Kestrune {
class Configuration;
}

namespace KestruneCli {

// The exit statuses; --help and README.md document them, scripts rely on them.
enum ExitStatus {
    ExitOk = 0,
    ExitRequestsFailed = 1,
    ExitBadInput = 2,
    ExitCameraProblem = 3,
    // Runs over an inventory: some cameras failed, or none succeeded.
    ExitSomeCamerasFailed = 4,
    ExitNoCameraSucceeded = 5,
    // A backup wrote its files but git could not commit them.
    ExitCommitFailed = 6,
    // After SIGINT or SIGTERM: 128 and the signal's number, as a shell reports it.
    ExitInterrupted = 128,
    // A capture that saved its file but could not keep everything it read; a change that
    // added objects without a secret nobody knew (--without-secrets).
    ExitCaptureIncomplete = 7,
    ExitSecretsLeftOut = 7,
    // A backup committed, but could not push the commit (--push).
    ExitPushFailed = 8,
};

// The command line after parsing and checking.
// The most cameras a fleet run takes at a time: each holds a connection and its thread.
constexpr int MaxJobs = 256;

struct Options {
    QString command;
    QStringList positional;
    QString camera;  // as given, for messages: "HOST[:PORT]" or "https://HOST[:PORT]"
    QString address; // HOST[:PORT] only
    bool https = false;
    QString caFile;   // --ca-file: the authorities trusted instead of the system's
    QByteArray pin;   // --pin: the SHA-256 digest of the one certificate to accept
    bool trustNew = false;
    QString user;
    QString passwordFile;
    QString password; // filled by loadPassword(), never printed
    QString output;
    int timeoutMs = -1; // -1: the library's default
    bool verbose = false;
    bool quiet = false;
    bool yes = false;
    bool resetFirst = false;
    bool json = false;
    QString inventory; // run on every camera of this file
    QString into;      // the folder of a run's files, one per camera
    int jobs = 1;      // cameras at a time, at most MaxJobs
    // The batches of a change over the fleet, the last repeating; a negative size is a
    // percentage of the cameras. Empty: one batch of all.
    QList<int> serial;
    int maxFail = 0; // start no camera once this many failed (negative: a percentage); 0: never stop
    bool allowSharedAddress = false; // several names may share one address
    QString limit;                   // the inventory's groups or cameras to run on
    QStringList forwarded; // with --inventory: the options each camera's run gets as given
    QStringList offered;   // the options the command takes
    int format = 2; // the file format a capture writes
    bool prune = false;             // apply, plan: also remove what the file does not hold
    bool replace = false;           // apply, plan: each object the file names exactly as it has it
    bool dryRun = false;            // reset: only say what would be removed
    bool rollbackOnFailure = false; // apply: put the backup back when a request fails
    bool replayPlan = false;        // plan: the requests of a replay, without reading the camera
    QString backup;                 // where the backup before a change goes
    bool svg = false;               // show: a picture of the motion windows
    QString against;                // show --svg: the file the picture shows the change from
    QString background;             // show --svg: a snapshot of the scene under the frames
    QString reportSite;             // backup: the report site refreshed after the run
    QString metrics;                // backup: the file of the run's figures for Prometheus
    bool stat = false;              // diff: counts per kind instead of the differences
    bool color = false;             // diff: colour the output
    bool push = false;              // backup: push the commit to the upstream
    bool redact = false;            // capture: placeholders instead of the secrets
    bool secretsBeside = false;     // backup: and the secrets in each file's own secrets file
    QString secretsFile;            // apply, replay, rollback: secrets the file does not hold
    bool withoutSecrets = false;    // add objects without a secret that is unknown
};

// Runs one command line (without the program name); returns the exit status.
int run(const QStringList &arguments);

// The options of the command line @p arguments (without the program name), checked as
// run() checks them, as a fleet's run of one camera would have them; why not, or an
// empty string.
QString parseOptions(const QStringList &arguments, Options *options);

// The first line of the password file at @p path into @p password; why not, or an
// empty string.
QString readPasswordFile(const QString &path, QString *password);

// Fills options.password from --password-file, KESTRUNE_PASSWORD or a prompt.
// Prints why and returns false when the password file cannot be read.
bool loadPassword(Options &options);

// Whether confirmReset() can say yes at all: with --yes, or with a terminal to ask on.
// Prints why and returns false otherwise; checked before anything is sent.
bool resetMayBeConfirmed(const Options &options);

// Asks on the terminal whether to remove the camera's objects. Without a terminal,
// only --yes allows it. Prints why and returns false when the answer is not yes.
bool confirmReset(const Options &options, const QString &question);

// Output: the result goes to stdout, everything else to stderr.
void printResult(const QString &line);
void printError(const QString &message); // always, prefixed with "kestrune: "
void printNote(const Options &options, const QString &message); // unless --quiet
// On stderr as printError() prints it, for a camera of an inventory, whose own report keeps it.
void printCameraError(const QString &message);

// True the first time it is called in a run: an interrupt is told once, by whoever
// notices it first (at the latest when the command ends).
bool firstInterruptNote();

// Text from a file or a camera, made safe for a terminal: control characters escaped.
QString printable(const QString &text);

// Why the configuration file at @p path cannot be loaded, or an empty string. A file of
// format 2 that loads is left in @p faithful, when given.
QString configFileProblem(const QString &path, Kestrune::Configuration *faithful = nullptr);

// The subcommands (commands.cpp).
int captureCommand(Options &options);
int resetCommand(Options &options);
int replayCommand(Options &options);
int planCommand(Options &options);
// The requests a replay of the file would send to the camera, read from the file alone, and
// what to say beside them; otherwise the status to end with, and why in @p problem.
int replayPlan(const Options &options, QStringList *requests, QStringList *notes, QString *problem);
int showCommand(Options &options);
int backupCommand(Options &options); // backup.cpp
int diffCommand(Options &options);   // changes.cpp
int applyCommand(Options &options);  // changes.cpp
int rollbackCameraCommand(Options &options); // changes.cpp
int backupCameraCommand(Options &options);   // changes.cpp: backup --camera
int reportCommand(Options &options); // report.cpp

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CLI_H
