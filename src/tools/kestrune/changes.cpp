// diff, apply, the camera's plan, and the backup taken before a change.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>
#include <memory>

#include <Kestrune/camera.h>
#include <Kestrune/kestrune_version.h>

#include "backuprecord.h"
#include "camerarun.h"
#include "camerasession.h"
#include "changes.h"
#include "fleet.h"
#include "fleetcaptures.h"
#include "safefiles.h"
#include "defaults.h"
#include "secrets.h"

namespace KestruneCli {

namespace {

// A count of 1 takes @p one and any other count, zero included, takes @p many: "1 object", "0
// objects". The words are used as given, so the caller supplies both forms.
QString plural(int count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// "Motion M3", "Action E1.A0": an object by its kind and path on one side.
QString objectTitle(const QString &kind, const QString &path)
{
    // The settings of a group stand at the group itself ("Image").
    if (!path.isEmpty() && !path.contains(QLatin1Char('.')))
        return kind + QLatin1String(" (settings of the group)");
    // The last component of a path is the object's own token. An action also takes the component
    // two before it, its event: with the components K, E1, L and A0 the size is 4, index 1 is E1
    // and the token becomes "E1.A0". An empty path splits into one empty component, so the lookup
    // below still has something to return.
    QStringList components = path.split(QLatin1Char('.'));
    QString token = components.value(components.size() - 1);
    if (kind == QLatin1String("Action") && components.size() >= 4)
        token = components.at(components.size() - 3) + QLatin1Char('.') + token;
    return kind + QLatin1Char(' ') + token;
}

// Undoes objectTitle(): all that follows the first space, so "Motion M3" gives "M3".
// forEachDifferenceLine() uses it to avoid saying the kind twice when a token changed.
QString tokenOf(const QString &title)
{
    return title.section(QLatin1Char(' '), 1);
}

// Both the value and what it refers to come from a file or a camera, so each goes through
// printable(). Without a reference there are no empty brackets, just the value.
QString shownValue(const QString &value, const QString &refers)
{
    return printable(value) + (refers.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(printable(refers)));
}

// A word for a shell: quoted when it holds anything but plain characters.
QString shellWord(const QString &word)
{
    // Static, so the pattern is compiled once for all words. It needs at least one character: an
    // empty word does not match and is quoted below as '', which keeps its place as an argument.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    // Inside single quotes a shell takes everything literally but the single quote. Each one
    // closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

} // namespace

// One difference as an object for the JSON report. Keys that do not apply are left out instead of
// being written empty, but "parameters" is there even when the list is empty. The diff command
// uses it for "differences", the apply for "still_differs".
QJsonObject differenceJson(const Kestrune::ObjectDifference &difference)
{
    // Indexed by change(), so the order of these words must follow the values of Removed, Added
    // and Changed. A new value in that enumeration needs a word here, or the lookup runs past the
    // end.
    static const char *const changes[] = {"removed", "added", "changed"};
    QJsonObject object;
    object.insert(QStringLiteral("change"), QLatin1String(changes[difference.change()]));
    object.insert(QStringLiteral("kind"), difference.kind());
    // An empty path means the object does not stand on that side; a reader of the JSON can test
    // for the key alone.
    if (!difference.beforePath().isEmpty())
        object.insert(QStringLiteral("before"), difference.beforePath());
    if (!difference.afterPath().isEmpty())
        object.insert(QStringLiteral("after"), difference.afterPath());
    object.insert(QStringLiteral("name"), difference.name());
    // The two keys go together: either both are there or neither is.
    if (difference.isMoved()) {
        object.insert(QStringLiteral("moved_from"), difference.movedFrom());
        object.insert(QStringLiteral("moved_to"), difference.movedTo());
    }
    QJsonArray parameters;
    const QList<Kestrune::ParameterDifference> differing = difference.parameters();
    for (const Kestrune::ParameterDifference &p : differing) {
        QJsonObject parameter;
        parameter.insert(QStringLiteral("name"), p.path());
        // A secret is told to differ, never shown.
        const bool secret = isSecretName(p.path());
        // Whether the parameter exists on a side decides, not whether its value is empty: a
        // parameter set to nothing keeps its key with "", one that is absent has no key. A secret
        // shows "****" on both sides, so its being listed at all is what tells that it differs.
        if (p.hasBefore())
            parameter.insert(QStringLiteral("before"), secret ? QStringLiteral("****") : p.beforeValue());
        if (p.hasAfter())
            parameter.insert(QStringLiteral("after"), secret ? QStringLiteral("****") : p.afterValue());
        // What a value refers to is told beside the raw value, and only when there is something to
        // tell.
        if (!p.beforeRefers().isEmpty())
            parameter.insert(QStringLiteral("before_refers"), p.beforeRefers());
        if (!p.afterRefers().isEmpty())
            parameter.insert(QStringLiteral("after_refers"), p.afterRefers());
        parameters.append(parameter);
    }
    object.insert(QStringLiteral("parameters"), parameters);
    return object;
}

namespace {

// A line in the colour of its kind, as diff and git colour theirs: headers bold, hunks
// cyan, what goes red, what comes green.
QString coloured(bool color, const char *code, const QString &line)
{
    // Without colour the line goes through untouched, so output to a pipe or a file has no escape
    // sequences when the caller asks for none.
    if (!color)
        return line;
    // @p code is the number of a terminal attribute: 1 is bold, 31 red, 32 green, 36 cyan. The
    // bare ESC[m at the end resets it, so the colour does not run on into the next line.
    return QStringLiteral("\x1b[%1m%2\x1b[m").arg(QLatin1String(code), line);
}

// The differences on stdout, each line in the colour of its kind.
void printDifferences(const QList<Kestrune::ObjectDifference> &differences, const QString &beforeLabel,
                      const QString &afterLabel, bool color)
{
    // Printed as they come: the lines of a large file need not all be held at once.
    int i = 0;
    // The counter is captured by reference because it has to live across calls: the lambda is
    // called once a line and the first two lines are the labels.
    forEachDifferenceLine(differences, beforeLabel, afterLabel, [color, &i](const QString &line) {
        // The position is tested before the first character: "--- before" also begins with a minus
        // and would come out red instead of bold. Green is the remaining case, a line that begins
        // with a plus.
        const char *code = i++ < 2 ? "1" : line.startsWith(QLatin1String("@@")) ? "36" : line.startsWith(QLatin1Char('-')) ? "31" : "32";
        printResult(coloured(color, code, line));
    });
}

} // namespace

// The lines of forEachDifferenceLine() gathered in a list, for callers that need them all at once.
// printDifferences() takes them one by one instead.
QStringList differenceLines(const QList<Kestrune::ObjectDifference> &differences, const QString &beforeLabel,
                            const QString &afterLabel)
{
    QStringList lines;
    // Capturing the local list by reference is sound here because each call to the lambda is made
    // before forEachDifferenceLine() returns.
    forEachDifferenceLine(differences, beforeLabel, afterLabel, [&lines](const QString &line) { lines.append(line); });
    return lines;
}

// Hands @p take the differences in the shape of a unified diff: two label lines, then for each
// object a "@@ ... @@" header and a "-name=value" or "+name=value" line per side of each
// parameter. Both differenceLines() and printDifferences() rest on this order; printDifferences()
// colours by it, so a third label line or another first character has to be followed there.
void forEachDifferenceLine(const QList<Kestrune::ObjectDifference> &differences, const QString &beforeLabel,
                           const QString &afterLabel, const std::function<void(const QString &line)> &take)
{
    // Equal sides give no line at all, not even the labels, as diff prints nothing for equal
    // files.
    if (differences.isEmpty())
        return;
    take(QLatin1String("--- ") + printable(beforeLabel));
    take(QLatin1String("+++ ") + printable(afterLabel));
    for (const Kestrune::ObjectDifference &difference : differences) {
        const QString name = difference.name().isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(printable(difference.name()));
        QString header;
        // The two sides are named by the caller's labels. An object that was removed stands only
        // on the before side, so its title comes from beforePath(); an added one is the mirror of
        // that. Only a changed object has a title on both sides.
        switch (difference.change()) {
        case Kestrune::ObjectDifference::Removed:
            header = objectTitle(difference.kind(), difference.beforePath()) + name + QLatin1String(": only in ") + printable(beforeLabel);
            break;
        case Kestrune::ObjectDifference::Added:
            header = objectTitle(difference.kind(), difference.afterPath()) + name + QLatin1String(": only in ") + printable(afterLabel);
            break;
        case Kestrune::ObjectDifference::Changed: {
            const QString from = objectTitle(difference.kind(), difference.beforePath());
            const QString to = objectTitle(difference.kind(), difference.afterPath());
            // The kind is said once when the token differs: "Motion M3" and "Motion M4" give
            // "Motion M3 -> M4". With equal titles there is no arrow.
            header = from == to ? from : from + QLatin1String(" -> ") + tokenOf(to);
            header += name;
            if (difference.isMoved())
                header += QStringLiteral(": moved from %1 to %2").arg(printable(difference.movedFrom()), printable(difference.movedTo()));
            break;
        }
        }
        take(QStringLiteral("@@ %1 @@").arg(header));
        const QList<Kestrune::ParameterDifference> differing = difference.parameters();
        for (const Kestrune::ParameterDifference &p : differing) {
            // A changed parameter gives a minus line directly followed by its plus line. One that
            // stands on a single side gives just the line of that side.
            if (p.hasBefore())
                take(QLatin1Char('-') + printable(p.path()) + QLatin1Char('=') + shownValue(p.beforeValue(), p.beforeRefers()));
            if (p.hasAfter())
                take(QLatin1Char('+') + printable(p.path()) + QLatin1Char('=') + shownValue(p.afterValue(), p.afterRefers()));
        }
    }
}

// Counts the differences by kind. The result is keyed by the kind's element name and has no entry
// for a kind without differences, so equal sides give an empty object. Only the kinds that kinds()
// lists are counted.
QJsonObject differenceStat(const QList<Kestrune::ObjectDifference> &differences)
{
    QJsonObject stat;
    for (const Kind &kind : kinds()) {
        // Indexed by change(), like the words in differenceJson(): three slots for the three
        // values of the enumeration.
        int counts[3] = {0, 0, 0};
        for (const Kestrune::ObjectDifference &difference : differences) {
            if (difference.kind() == kind.element)
                ++counts[difference.change()];
        }
        // Skipped here so that reportStat() can tell by the key alone whether a kind has a line.
        if (counts[0] + counts[1] + counts[2] == 0)
            continue;
        stat.insert(kind.element, QJsonObject {{QStringLiteral("removed"), counts[Kestrune::ObjectDifference::Removed]},
                                               {QStringLiteral("added"), counts[Kestrune::ObjectDifference::Added]},
                                               {QStringLiteral("changed"), counts[Kestrune::ObjectDifference::Changed]}});
    }
    return stat;
}

namespace {

// The stat in --json, and with --stat one line per kind, in the order of the kinds.
void reportStat(const QList<Kestrune::ObjectDifference> &differences, const QString &beforeLabel,
                const QString &afterLabel, bool print)
{
    // The counts are made once and serve both the printed lines and the report, so the two agree.
    const QJsonObject stat = differenceStat(differences);
    // Walks kinds() and not the keys of the stat: a QJsonObject keeps its keys sorted, which would
    // lose the order of the kinds.
    for (const Kind &kind : kinds()) {
        if (!print || !stat.contains(kind.element))
            continue;
        const QJsonObject counts = stat.value(kind.element).toObject();
        // The negative width pads the label on the right to 17 characters, so the counts that
        // follow start in one column. A longer label is not cut; it pushes its own counts to the
        // right.
        printResult(QStringLiteral("%1 %2 only in %3, %4 only in %5, %6 changed")
                        .arg(kind.label + QLatin1Char(':'), -17)
                        .arg(counts.value(QStringLiteral("removed")).toInt())
                        .arg(printable(beforeLabel))
                        .arg(counts.value(QStringLiteral("added")).toInt())
                        .arg(printable(afterLabel))
                        .arg(counts.value(QStringLiteral("changed")).toInt()));
    }
    // Put in the report whatever @p print says: the flag is for the lines on stdout alone.
    report().insert(QStringLiteral("stat"), stat);
}


} // namespace

// The closing line of a comparison. For three differences, one removed and two changed, it reads
// "3 objects differ: 1 only in A, 0 only in B, 2 changed", with the two labels in place of A and
// B.
QString differenceSummary(const QList<Kestrune::ObjectDifference> &differences, const QString &beforeLabel,
                          const QString &afterLabel)
{
    if (differences.isEmpty())
        return QStringLiteral("no differences between %1 and %2").arg(printable(beforeLabel), printable(afterLabel));
    // All differences are counted here, whatever their kind, so the three numbers add up to the
    // number of objects at the start of the sentence.
    int counts[3] = {0, 0, 0};
    for (const Kestrune::ObjectDifference &difference : differences)
        ++counts[difference.change()];
    return QStringLiteral("%1 %2: %3 only in %4, %5 only in %6, %7 changed")
        .arg(plural(int(differences.size()), "object", "objects"))
        .arg(QLatin1String(differences.size() == 1 ? "differs" : "differ"))
        .arg(counts[Kestrune::ObjectDifference::Removed])
        .arg(printable(beforeLabel))
        .arg(counts[Kestrune::ObjectDifference::Added])
        .arg(printable(afterLabel))
        .arg(counts[Kestrune::ObjectDifference::Changed]);
}

// A command line to paste in a shell that brings the camera back to @p backup. It is built from
// the options of this run, so the later run reaches the camera in the same way. Whatever comes
// from the user is passed through shellWord(); the fixed words need no quoting.
QString rollbackCommand(const Options &options, const QString &backup)
{
    // With --prune the apply also removes what the backup does not hold. Without it, the objects a
    // change had added would stay on the camera.
    QStringList words = {QStringLiteral("kestrune"), QStringLiteral("apply"), shellWord(backup),
                         QStringLiteral("--camera"), shellWord(options.camera), QStringLiteral("--prune"),
                         // The way back to what the camera held a moment ago: not asked about again.
                         QStringLiteral("--yes")};
    // The pin is held as raw bytes and written as upper case hex pairs with colons: the bytes 0x0a
    // 0xff give "sha256:0A:FF". Those characters need no quotes.
    if (!options.pin.isEmpty())
        words += {QStringLiteral("--pin"), QLatin1String("sha256:") + QString::fromLatin1(options.pin.toHex(':').toUpper())};
    // These options are added only when they were given, so that the later run falls back on its
    // own defaults for the rest just as this one did.
    if (!options.caFile.isEmpty())
        words += {QStringLiteral("--ca-file"), shellWord(options.caFile)};
    if (!options.user.isEmpty())
        words += {QStringLiteral("--user"), shellWord(options.user)};
    // The command carries the path of the password file, so the file has to be in its place when
    // the command is run.
    if (!options.passwordFile.isEmpty())
        words += {QStringLiteral("--password-file"), shellWord(options.passwordFile)};
    return words.join(QLatin1Char(' '));
}

namespace {

// Sends the queue of a planned apply of @p total requests; fills @p sent with the requests
// as sent and @p failed with the one that failed, if any.
void sendPlanned(const Options &options, CameraSession &camera, int total, SentRequests *sent, QString *failed,
                 QString *failure)
{
    // The controller is also the context of both connections, so they last as long as it does. A
    // second call with the same session would therefore count every request twice; each session
    // sends one plan.
    QObject::connect(&camera.controller(), &Kestrune::Kestrune::requestSent, &camera.controller(),
                     [sent](const QString &url) {
                         ++sent->count;
                         sent->last = url;
                         // The count and the last URL are kept in any case, since stoppedChange()
                         // needs them. The full list grows with the plan and is kept only when the
                         // caller wants it.
                         if (sent->keep)
                             sent->urls.append(url);
                     });
    QObject::connect(&camera.controller(), &Kestrune::Kestrune::requestFailed, &camera.controller(),
                     [failed, failure](const QString &url, const QString &error) {
                         // The first failure is the one that is told: later signals must not write
                         // over the URL and the error that belong together.
                         if (failed->isEmpty()) {
                             *failed = url;
                             *failure = error;
                         }
                     });
    // With --quiet or --json there is no progress. Otherwise a terminal gets a bar, and a stderr
    // that goes to a file or a pipe gets lines, where a bar redrawn in place would be unreadable.
    Progress progress(options.quiet || options.json ? Progress::Off
                          : stderrIsTerminal()          ? Progress::Bar
                                                        : Progress::Lines);
    // @p total is the size of the plan, so the progress has an end to count towards.
    camera.setProgress(&progress, total);
    // An interrupt stops the apply once the request in flight has finished.
    camera.watchInterrupts();
    // An interrupt may have come before the watch was set up. Then nothing is started, the count
    // stays below the plan, and the callers take that as a change that stopped.
    if (!camera.stopped())
        camera.controller().startRequests();
    progress.finish();
    // The progress is a local of this function: the session must let go of the pointer before it
    // goes out of scope.
    camera.setProgress(nullptr, total);
}

} // namespace

// Tells why the steps of a plan are there, with the numbers the user sees, which start at 1.
// Reasons that follow each other and are the same share one note; a reason that comes again later,
// after another one, gets a note of its own.
QStringList reasonNotes(const QList<Kestrune::PlanStep> &steps)
{
    QStringList reasons;
    reasons.reserve(steps.size());
    for (const Kestrune::PlanStep &step : steps)
        reasons.append(step.why());
    // A run of requests of one reason (the placeholders before an object) is told once.
    QStringList notes;
    // The loop has no step of its own, since each pass covers a whole run. For the reasons a, a,
    // "", b the first pass ends at index 1 and notes "requests 1-2: a", the second passes over the
    // empty one, and the third notes "request 4: b".
    for (int i = 0; i < reasons.size();) {
        int last = i;
        while (last + 1 < reasons.size() && reasons.at(last + 1) == reasons.at(i))
            ++last;
        // A run without a reason gives no note but is still walked over, so the numbers after it
        // stay those of the plan.
        if (!reasons.at(i).isEmpty()) {
            notes.append(i == last ? QStringLiteral("request %1: %2").arg(i + 1).arg(printable(reasons.at(i)))
                                   : QStringLiteral("requests %1-%2: %3").arg(i + 1).arg(last + 1).arg(printable(reasons.at(i))));
        }
        i = last + 1;
    }
    return notes;
}

// The plan in three counts, such as "2 updates, 1 add, 0 removes". All three are named even when
// zero. It stands in the questions asked before a change and in the line that tells the result.
QString requestKinds(const QList<Kestrune::PlanStep> &steps)
{
    int updates = 0;
    int adds = 0;
    int removes = 0;
    for (const Kestrune::PlanStep &step : steps) {
        // There is no default case: a new kind of step would fall through uncounted, so it has to
        // be added here and to the sentence below.
        switch (step.action()) {
        case Kestrune::PlanStep::Action::Update:
            ++updates;
            break;
        case Kestrune::PlanStep::Action::Add:
            ++adds;
            break;
        case Kestrune::PlanStep::Action::Remove:
            ++removes;
            break;
        }
    }
    return QStringLiteral("%1, %2, %3")
        .arg(plural(updates, "update", "updates"), plural(adds, "add", "adds"), plural(removes, "remove", "removes"));
}

// The one place where the options become a mode. Replace goes before prune when both are set; with
// neither, the apply is a merge and leaves alone what the file does not name.
Kestrune::ApplyMode applyMode(const Options &options)
{
    if (options.replace)
        return Kestrune::ApplyMode::Replace;
    return options.prune ? Kestrune::ApplyMode::Prune : Kestrune::ApplyMode::Merge;
}

// Decides whether the user is asked before a plan is sent, in an apply with prune or replace and
// in the rollback command.
bool removesObjects(const QList<Kestrune::PlanStep> &steps)
{
    // A placeholder's removal takes away only what the plan itself added.
    return std::any_of(steps.cbegin(), steps.cend(), [](const Kestrune::PlanStep &step) {
        // The removal of a placeholder is known by the start of its reason alone. If the planner's
        // wording changed, such plans would be taken to remove the user's objects and be asked
        // about.
        return step.action() == Kestrune::PlanStep::Action::Remove && !step.why().startsWith(QLatin1String("placeholder: "));
    });
}

// @p steps is the plan that a new replace would send, @p differences what the same comparison
// found. A replace may leave objects on the camera that the file does not name, and those must not
// count as a failure. An empty result means that the change is verified.
QList<Kestrune::ObjectDifference> stillReplaced(const QList<Kestrune::ObjectDifference> &differences,
                                               const QList<Kestrune::PlanStep> &steps)
{
    QList<Kestrune::ObjectDifference> left;
    if (steps.isEmpty())
        return left;
    // An object only on the camera counts just when the new plan would remove it. With M1 and M2
    // removed, M3 changed, and steps that remove M2 and update M3, the result is M2 and M3; M1 is
    // one the camera keeps.
    for (const Kestrune::ObjectDifference &difference : differences) {
        const bool removed = std::any_of(steps.cbegin(), steps.cend(), [&difference](const Kestrune::PlanStep &step) {
            return step.action() == Kestrune::PlanStep::Action::Remove && step.object() == difference.beforePath();
        });
        if (difference.change() != Kestrune::ObjectDifference::Removed || removed)
            left.append(difference);
    }
    // There are steps left, so the camera is not yet as wanted. If the filter dropped every
    // difference, the full list is given back, since callers read an empty list as success.
    if (left.isEmpty())
        left = differences;
    return left;
}

// Here the before side is the camera and the after side the file. With @p prune every difference
// counts. For a merge, what only the camera has is left out, because a merge never set out to
// change it.
QList<Kestrune::ObjectDifference> stillDiffering(const QList<Kestrune::ObjectDifference> &differences, bool prune)
{
    QList<Kestrune::ObjectDifference> left;
    // Taken by value on purpose: the parameters of the copy are cut down below, and the caller's
    // list stays as it was.
    for (Kestrune::ObjectDifference difference : differences) {
        if (!prune) {
            if (difference.change() == Kestrune::ObjectDifference::Removed)
                continue;
            QList<Kestrune::ParameterDifference> parameters = difference.parameters();
            // Drops the parameters that the file does not name. If the camera has Top and Left and
            // the file differs in Top but has no Left, only Top remains.
            parameters.erase(std::remove_if(parameters.begin(), parameters.end(),
                                            [](const Kestrune::ParameterDifference &p) { return !p.hasAfter(); }),
                             parameters.end());
            difference.setParameters(parameters);
            // A changed object whose only differences were parameters the file does not name is as
            // the merge wanted it. One that moved stays in the list even without parameters, since
            // its place still differs.
            if (difference.change() == Kestrune::ObjectDifference::Changed && !difference.isMoved() && parameters.isEmpty())
                continue;
        }
        left.append(difference);
    }
    return left;
}

// One line for each object that a change did not bring to what the file says, in the words of
// someone looking at the camera: the before side of each difference must be the camera and the
// after side the file.
QStringList stillDifferingLines(const QList<Kestrune::ObjectDifference> &left)
{
    QStringList lines;
    for (const Kestrune::ObjectDifference &difference : left) {
        // The path in the file is preferred. An object that only the camera has has none, so its
        // path there is used.
        const QString title = objectTitle(difference.kind(), difference.afterPath().isEmpty() ? difference.beforePath() : difference.afterPath())
            + (difference.name().isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(printable(difference.name())));
        QString what;
        if (difference.change() == Kestrune::ObjectDifference::Added) {
            what = QStringLiteral("not on the camera");
        } else if (difference.change() == Kestrune::ObjectDifference::Removed) {
            what = QStringLiteral("only on the camera");
        } else {
            QStringList paths;
            const QList<Kestrune::ParameterDifference> differing = difference.parameters();
            for (const Kestrune::ParameterDifference &p : differing)
                paths.append(printable(p.path()));
            // A move outweighs the parameters: for an object in the wrong event they are not
            // listed.
            what = difference.isMoved() ? QStringLiteral("in another event") : paths.join(QLatin1String(", "));
        }
        lines.append(QStringLiteral("still differs: %1: %2").arg(title, what));
    }
    return lines;
}

// Tells how far a plan got when it did not run to its end, and returns the requests after the
// point where it stopped. The plan splits at one index: those before it were applied, the one at
// it failed or was held back, the rest were not sent. To be called only when a request failed or
// fewer were sent than planned, so that the index stays within reach of the plan.
QJsonArray stoppedChange(const QStringList &planned, const SentRequests &sent, const QString &failed, const QString &failure,
                         const std::function<void(bool error, const QString &line)> &tell)
{
    // An index from 0. When the failed request is also the last one sent it is already in the
    // count: with 3 sent and the third failed, the index is 2. When the run was stopped, or the
    // failure came before the request was counted, it is the count itself: with 3 sent, index 3 is
    // the first that did not go.
    const int failedAt = sent.count > 0 && sent.last == failed ? sent.count - 1 : sent.count;
    // The plus one turns the index into the number the user sees, the same numbering as in
    // reasonNotes().
    tell(true, QStringLiteral("the change failed at request %1 of %2").arg(failedAt + 1).arg(planned.size()));
    // The order of the tests matters: at the stopping point, a failure is told from a stop by
    // whether @p failed is set. Applied requests are read from sent.urls, so the limit of 40 below
    // must not exceed the one under which applyCommand() keeps the URLs.
    auto line = [&](int i) -> QString {
        if (i < failedAt)
            return QLatin1String("applied: ") + printable(sent.urls.at(i)); // kept: a short plan
        if (i == failedAt && !failed.isEmpty())
            return QLatin1String("failed: ") + failureLine(failed, failure);
        if (i == failedAt)
            return QLatin1String("not sent (stopped): ") + printable(planned.at(i));
        return QLatin1String("not sent: ") + printable(planned.at(i));
    };
    // A long plan is told in numbers; --json lists every request.
    if (planned.size() <= 40) {
        // Only the failure is an error; the rest says where the camera stands.
        for (int i = 0; i < planned.size(); ++i)
            tell(i == failedAt, line(i));
    } else {
        // Of 50 planned with the stop at index 10, "10 applied" is followed by 39 not sent when
        // that request failed, as it is neither, and by 40 when the run was only stopped.
        tell(false, QStringLiteral("%1 applied, %2 not sent (each listed with --json)")
                        .arg(failedAt)
                        .arg(planned.size() - failedAt - (failed.isEmpty() ? 0 : 1)));
        // The request at the stopping point is told in words even for a long plan. It does not
        // need the kept URLs: its text comes from @p failed or from the plan.
        tell(true, line(failedAt));
    }
    QJsonArray notSent;
    for (int i = failedAt + 1; i < planned.size(); ++i)
        notSent.append(planned.at(i));
    return notSent;
}

namespace {

// Once planned from @p resolved: each secret the plan would add an object without is
// asked for on a terminal, and the plan, by @p plan, made again with those given; what is
// still unknown is refused before anything is sent (or, with --without-secrets, left out,
// @p leftOut set). ExitOk to go on; otherwise the queue is dropped.
int settleSecrets(const Options &options, const QString &file, CameraSession &camera,
                  std::unique_ptr<ResolvedFile> *resolved, const std::function<int()> &plan, bool *leftOut)
{
    // The names the controller found while planning; the list is only meaningful once a plan has
    // been made.
    QStringList added = camera.controller().unknownSecrets();
    if (!added.isEmpty()) {
        // Empty when nothing was given, and then the first plan stands as it is.
        const QHash<QString, QString> given = askForSecrets(added, **resolved);
        if (!given.isEmpty()) {
            // The queue was planned from the file without the secrets and has to go before the
            // file is resolved and planned again. The new ResolvedFile takes the place of the old
            // one in the caller's pointer, and @p plan must read its path through that pointer, or
            // it would plan the old file again.
            camera.controller().cancel();
            *resolved = std::make_unique<ResolvedFile>(file, options.secretsFile, given);
            if (!reportSecrets(options, file, **resolved))
                return ExitBadInput;
            // The planner has already said what went wrong, so its status is passed on without
            // another message.
            if (const int status = plan(); status != ExitOk)
                return status;
            // Read again from the new plan: the secrets that were given are gone from it, and only
            // those still unknown are judged below.
            added = camera.controller().unknownSecrets();
        }
    }
    // The same check serves both ways here, with or without a question asked. It also gets an
    // empty list, when there is nothing to refuse.
    const int status = checkUnknownSecrets(options, file, **resolved, added, leftOut);
    // A refused plan must not stay queued in the controller, where a later start would send it.
    if (status != ExitOk)
        camera.controller().cancel();
    return status;
}

// Replaced: the camera holds what the file names when a new plan sends nothing; what still
// differs is then every difference but the objects only the camera holds that it keeps.
bool stillReplaces(CameraSession &camera, const QString &path, QList<Kestrune::ObjectDifference> *left, QString *error)
{
    QList<Kestrune::ObjectDifference> differences;
    if (!camera.controller().planApply(path, Kestrune::ApplyMode::Replace, &differences, error))
        return false;
    // The steps are copied before the cancel, which drops the queue they come from. The plan is
    // made only to see whether anything is left to do and is not sent.
    const QList<Kestrune::PlanStep> steps = camera.controller().pendingSteps();
    camera.controller().cancel();
    *left = stillReplaced(differences, steps);
    return true;
}

// What still differs after a change, read back from the camera with the comparison diff
// makes (see stillDiffering()); replaced, see stillReplaces(). False, with why in
// @p error, when the camera cannot be read.
bool stillDiffers(CameraSession &camera, const QString &path, Kestrune::ApplyMode mode,
                  QList<Kestrune::ObjectDifference> *left, QString *error)
{
    // A replace needs a plan to tell which extra objects it would keep; the other two modes can be
    // judged from a plain comparison. In both ways @p left is written only on success.
    if (mode == Kestrune::ApplyMode::Replace)
        return stillReplaces(camera, path, left, error);
    QList<Kestrune::ObjectDifference> differences;
    if (!camera.controller().compareWithCamera(path, &differences, error))
        return false;
    *left = stillDiffering(differences, mode == Kestrune::ApplyMode::Prune);
    return true;
}

// Says what still differs after a change ("Motion M3 \"Gate\": Sensitivity, Top").
void printStillDiffering(const QList<Kestrune::ObjectDifference> &left)
{
    for (const QString &line : stillDifferingLines(left))
        printError(line);
}

// Brings the camera back to the backup: an apply of it with prune. With @p saveFirst
// (the rollback command), the camera as it is now is saved as a new backup first, and
// what the rollback removes is asked about, as apply --prune asks; @p status then tells
// why it did not roll back, or ExitSecretsLeftOut when it added objects without a
// secret nobody knew (--without-secrets).
bool rollBack(Options &options, const QString &backup, int *status = nullptr, bool saveFirst = false)
{
    // Callers that do not need the reason pass no status. Pointing at a local spares every later
    // line a null check, and the status starts as a failure so that no early return can leave a
    // success behind.
    int ignored = 0;
    if (!status)
        status = &ignored;
    *status = ExitRequestsFailed;
    // Nothing is sent after an interrupt, a rollback neither.
    if (interruptSignal() != 0) {
        // The command is printed so that the user can still do by hand what was not done here.
        printError(QStringLiteral("interrupted: not rolled back; to roll back: %1").arg(rollbackCommand(options, backup)));
        *status = unlessInterrupted(ExitBadInput);
        return false;
    }
    // A session of its own, also after a failed apply: the rollback is planned from the camera as
    // it is now, with whatever part of the change reached it, and not from the apply's queue and
    // failures.
    CameraSession camera(options);
    if (const int trusted = setUpTrust(options, camera); trusted != ExitOk) {
        *status = trusted;
        return false;
    }
    QString error;
    QJsonObject rollback;
    rollback.insert(QStringLiteral("backup"), QFileInfo(backup).absoluteFilePath());
    std::unique_ptr<ResolvedFile> held = std::make_unique<ResolvedFile>(backup, options.secretsFile);
    // Captures by reference: settleSecrets() may put a new file in held and call this again, and
    // the second plan must use the new path. An empty path means that the backup could not be
    // resolved, and then the error of the file is told instead of the planner's.
    const auto plan = [&] {
        if (!held->path().isEmpty() && camera.controller().planApply(held->path(), true, nullptr, &error))
            return int(ExitOk);
        camera.reportFailures();
        printError(QStringLiteral("rollback failed: %1").arg(printable(held->path().isEmpty() ? held->error() : error)));
        return int(ExitRequestsFailed);
    };
    bool secretsLeftOut = false;
    const int planStatus = plan();
    // The secrets are settled only once a plan exists, since they are found by planning.
    if (planStatus != ExitOk || settleSecrets(options, backup, camera, &held, plan, &secretsLeftOut) != ExitOk) {
        // A failed plan has printed its own message; only a stop at the secrets still needs the
        // line with the way back.
        if (planStatus == ExitOk)
            printError(QStringLiteral("not rolled back; to roll back: %1").arg(rollbackCommand(options, backup)));
        rollback.insert(QStringLiteral("result"), QStringLiteral("failed"));
        report().insert(QStringLiteral("rollback"), rollback);
        *status = camera.status() == ExitOk ? ExitBadInput : camera.status();
        return false;
    }
    // Taken before anything is sent: its size is what the number of sent requests is measured
    // against.
    const QStringList planned = camera.controller().pendingRequests();
    if (saveFirst) {
        // Only the command reports this. After a failed apply the report already holds that
        // apply's "changed", which must not be overwritten.
        report().insert(QStringLiteral("changed"), !planned.isEmpty());
        // Nothing to do is a success, and no backup is written for it.
        if (planned.isEmpty()) {
            camera.controller().cancel();
            rollback.insert(QStringLiteral("sent"), QJsonArray());
            rollback.insert(QStringLiteral("result"), QStringLiteral("ok"));
            report().insert(QStringLiteral("rollback"), rollback);
            if (!options.quiet)
                printResult(QStringLiteral("%1 already holds %2: no change sent").arg(options.camera, printable(backup)));
            *status = ExitOk;
            return true;
        }
        const QList<Kestrune::PlanStep> steps = camera.controller().pendingSteps();
        // Asked only by the command. The automatic rollback after a failed apply runs without a
        // question, as its option was given for that.
        if (removesObjects(steps)
            && !confirmReset(options, QStringLiteral("Roll %1 back to %2, removing what it does not hold: %3?")
                                          .arg(options.camera, printable(backup), requestKinds(steps)))) {
            camera.controller().cancel();
            *status = unlessInterrupted(ExitBadInput);
            return false;
        }
        // The question may have stood for a long time: an interrupt that came meanwhile is
        // honoured before a backup is written or a request sent.
        if (camera.stopped()) {
            camera.controller().cancel();
            printError(QStringLiteral("interrupted: nothing sent to %1").arg(options.camera));
            *status = camera.status();
            return false;
        }
        // What the camera holds now is kept too: the rollback can be undone.
        const QString saved = writeBackup(options, camera.controller());
        // Without a saved copy there would be no way back from the rollback, so nothing is sent.
        if (saved.isEmpty()) {
            camera.controller().cancel();
            printError(QStringLiteral("nothing sent"));
            *status = ExitBadInput;
            return false;
        }
        printNote(options, QStringLiteral("backup of %1 before the rollback: %2").arg(options.camera, printable(saved)));
    }
    const ResolvedFile &resolved = *held;
    SentRequests sent;
    QString failed;
    QString failure;
    sendPlanned(options, camera, int(planned.size()), &sent, &failed, &failure);
    rollback.insert(QStringLiteral("sent"), QJsonArray::fromStringList(sent.urls));
    // A lambda because the session's status can still change while the camera is read back. A
    // status the session has is kept; otherwise it is the general one for failed requests.
    const auto failedStatus = [&camera] { return camera.status() == ExitOk ? int(ExitRequestsFailed) : camera.status(); };
    // Two ways to fall short: a request that failed, or a run that was interrupted and has no
    // failure to name. Each has its own message below.
    if (!failed.isEmpty() || sent.count < planned.size()) {
        if (!failed.isEmpty())
            printError(QStringLiteral("rollback failed: %1").arg(failureLine(failed, failure)));
        else
            printError(QStringLiteral("rollback stopped after %1 of %2 requests").arg(sent.count).arg(planned.size()));
        printError(QStringLiteral("to try again: %1").arg(rollbackCommand(options, backup)));
        rollback.insert(QStringLiteral("result"), QStringLiteral("failed"));
        report().insert(QStringLiteral("rollback"), rollback);
        *status = failedStatus();
        return false;
    }
    // Compared as a prune, because the rollback was planned with one: an object only on the camera
    // counts as a difference here.
    QList<Kestrune::ObjectDifference> left;
    if (!stillDiffers(camera, resolved.path(), Kestrune::ApplyMode::Prune, &left, &error) || !left.isEmpty()) {
        // The list is filled only when the read-back worked, so an empty one in this branch means
        // that the camera could not be read.
        if (left.isEmpty())
            printError(QStringLiteral("rollback sent, but the camera could not be read back: %1").arg(printable(error)));
        else
            printError(QStringLiteral("rollback sent, but %1 does not hold %2: %3 still differ")
                           .arg(options.camera, printable(backup), plural(int(left.size()), "object", "objects")));
        printStillDiffering(left);
        printError(QStringLiteral("to try again: %1").arg(rollbackCommand(options, backup)));
        rollback.insert(QStringLiteral("result"), QStringLiteral("failed"));
        report().insert(QStringLiteral("rollback"), rollback);
        *status = failedStatus();
        return false;
    }
    printResult(QStringLiteral("rolled back: %1 holds %2 again (%3)")
                        .arg(options.camera, printable(backup), plural(sent.count, "request", "requests")));
    // The report gets the object last, once its result is known; the failing branches above do the
    // same before they return.
    rollback.insert(QStringLiteral("result"), QStringLiteral("ok"));
    report().insert(QStringLiteral("rollback"), rollback);
    *status = secretsLeftOut ? ExitSecretsLeftOut : ExitOk;
    return true;
}

} // namespace

namespace {

// The user's state folder for this tool: with XDG_STATE_HOME set to /var/s it is /var/s/kestrune.
// Unset, empty or relative, it is ~/.local/state/kestrune.
QString stateDirectory()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // Only an absolute path counts, as the XDG base directories have it.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QLatin1String("/.local/state");
    return state + QLatin1String("/kestrune");
}

} // namespace

// The first that is set wins: the environment variable, then the user's defaults, then the state
// folder. Writing a backup, finding one and the file of camera defaults all ask here, so they
// agree on the place.
QString backupDirectory()
{
    const QString own = qEnvironmentVariable("KESTRUNE_BACKUP_DIR");
    if (!own.isEmpty())
        return own;
    if (!userDefaults().backupDir.isEmpty())
        return userDefaults().backupDir;
    return stateDirectory() + QLatin1String("/backups");
}

// Returns the path, or an empty string with the reason in @p problem. Nothing is printed here: the
// caller gets the notes as text and the skipped files as a list. These are filled even when no
// backup qualifies, so that the user can see why.
QString findNewestBackup(const Options &options, QStringList *notes, QJsonArray *skipped, QString *problem)
{
    const QString directory = backupDirectory();
    const BackupChoice choice = chooseBackup(directory, options.camera, QDateTime::currentDateTimeUtc());
    // A refused folder ends the search at once: no file in it is offered.
    if (!choice.problem.isEmpty()) {
        *problem = QStringLiteral("%1: refused as the backup folder: %2").arg(printable(directory), printable(choice.problem));
        return QString();
    }
    for (const QString &line : choice.skipped) {
        notes->append(QStringLiteral("skipped %1").arg(printable(line)));
        skipped->append(line);
    }
    if (choice.path.isEmpty()) {
        *problem = QStringLiteral("no backup of %1 in %2: give BACKUP").arg(options.camera, printable(directory));
        return QString();
    }
    // The time comes from the record in the backup and not from the date of the file, which a copy
    // would change.
    notes->append(QStringLiteral("newest backup of %1: %2 (taken %3)")
                      .arg(options.camera, printable(choice.path), choice.record.captured.toUTC().toString(Qt::ISODate)));
    return choice.path;
}


namespace {

// What a camera gives every new object, as learned in earlier runs, kept with its
// backups: one file a camera, one "Motion=History,ObjectSize" line a kind.
QString cameraDefaultsPath(const Options &options)
{
    QString camera = options.camera;
    // Keeps the name of the file to letters, digits, dots and hyphens, with an underscore for
    // anything else: cam1:8080 becomes cam1_8080. Saving and reading both go through here and so
    // find the same file.
    camera.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]")), QStringLiteral("_"));
    return backupDirectory() + QLatin1String("/defaults/") + camera;
}

} // namespace

// Reads what saveCameraDefaults() wrote. No file, one that cannot be opened and one that is too
// large all give an empty map without a message, as for a camera nothing has been learned about.
QMap<QString, QStringList> cameraDefaults(const Options &options)
{
    QMap<QString, QStringList> defaults;
    QFile file(cameraDefaultsPath(options));
    // Small by nature: a line a kind. A larger one is no file of ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return defaults;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Passes over the comment at the top, empty lines, and lines with no equals sign (-1) or
        // nothing before it (0).
        if (line.startsWith('#') || equals <= 0)
            continue;
        // "Motion=History,ObjectSize" gives the key Motion with two names. Empty parts are
        // dropped, so "Motion=" gives an empty list and not a list of one empty name.
        defaults.insert(QString::fromUtf8(line.left(equals)),
                        QString::fromUtf8(line.mid(equals + 1)).split(QLatin1Char(','), Qt::SkipEmptyParts));
    }
    return defaults;
}

// To be called before the plan is made, as applyCommand() does: the planner then knows the
// defaults learned in earlier runs.
void loadCameraDefaults(const Options &options, Kestrune::Kestrune &controller)
{
    controller.setCameraDefaults(cameraDefaults(options));
}

// Called after the read-back of an apply. What the controller holds replaces the whole file; since
// applyCommand() loaded the earlier defaults into the same controller first, it starts from those.
void saveCameraDefaults(const Options &options, const Kestrune::Kestrune &controller)
{
    const QMap<QString, QStringList> defaults = controller.cameraDefaults();
    // With nothing learned, a file from an earlier run stays as it is.
    if (defaults.isEmpty())
        return;
    QByteArray content = "# What " + options.camera.toUtf8()
        + " gives every new object of a kind beyond what an add sends, learned by kestrune apply\n";
    // A QMap is walked in the order of its keys, so the same defaults always give the same bytes,
    // which the comparison below relies on.
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        content += it.key().toUtf8() + '=' + it.value().join(QLatin1Char(',')).toUtf8() + '\n';
    const QString path = cameraDefaultsPath(options);
    QFile current(path);
    // An unchanged file is not written again.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content)
        return;
    current.close();
    QString error;
    // Failing to keep the defaults is said but has no effect on the outcome: the change itself is
    // already on the camera.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !writeFileInPlace(path, content, true, &error))
        printError(QStringLiteral("%1: what the camera gives new objects is not kept: %2").arg(printable(path), printable(error)));
}

namespace {

// Makes the backup folder for its owner only, or checks the one that is there, whose
// mode stays as its owner set it. Returns why it cannot take backups, or an empty string.
QString backupFolderProblem(const QString &directory)
{
    // Takes a trailing slash away: for /a/b/ the parent worked out below would be /a/b itself
    // instead of /a, and that call would make the folder with the ordinary mode.
    const QString clean = QDir::cleanPath(directory);
    const QByteArray native = QFile::encodeName(clean);
    if (!QFileInfo::exists(clean)) {
        // The parents get the ordinary mode; only the last folder is private. It is made by
        // mkdir() itself, whose mode the umask can still narrow, so chmod() then sets exactly
        // read, write and search for the owner.
        QDir().mkpath(QFileInfo(clean).absolutePath());
        // The backups hold what the cameras are set to: a folder made here is its owner's only.
        if (::mkdir(native.constData(), S_IRWXU) == 0)
            return ::chmod(native.constData(), S_IRWXU) == 0 ? QString() : qt_error_string(errno);
        // Another run may have made the folder since the check above. That is no error: it is then
        // examined like any folder that was there before.
        if (errno != EEXIST)
            return QStringLiteral("the folder cannot be made: %1").arg(qt_error_string(errno));
    }
    return folderWritableByOthers(clean);
}

// Puts the record of the backup at @p path in front of it: the camera, the time and the
// sequence among the camera's backups in its folder. A file that is no regular file (a
// pipe given with --backup) is left as it is.
bool recordBackup(const QString &path, const QString &camera, QString *error)
{
    // A pipe cannot be read back and written again, so it gets no record, and that counts as
    // success.
    if (!notARegularFile(path).isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // The whole content is held in memory and the file closed, since the same path is written anew
    // below.
    const QByteArray content = file.readAll();
    file.close();
    BackupRecord record;
    record.camera = camera;
    record.captured = QDateTime::currentDateTimeUtc();
    // The sequence orders the backups of one camera in one folder, whatever the clock says. It is
    // worked out from the folder the file is in, which with --backup need not be the usual one.
    record.sequence = nextBackupSequence(QFileInfo(path).absolutePath(), camera);
    record.version = QStringLiteral(KESTRUNE_VERSION_STRING);
    // The record goes in front and the saved configuration follows it byte for byte.
    return writeFileInPlace(path, backupRecordLine(record) + content, true, error);
}

} // namespace

bool loadWanted(const QString &path, Kestrune::Configuration *wanted, QString *error)
{
    // A file of the first format has no tokens to pair its objects with the camera's: refused
    // in the words a comparison of it gives.
    QList<Kestrune::ObjectDifference> none;
    // The file is compared with itself only for the message: a refusal leaves its words in @p
    // error, and the list of differences is not used. If the comparison goes through, loading is
    // tried as usual.
    if (Kestrune::Configuration::formatOfFile(path) == Kestrune::Configuration::FileFormat::First
        && !Kestrune::Kestrune::compareFiles(path, path, &none, error))
        return false;
    return wanted->load(path, error);
}

// Makes a backup and returns its absolute path, or an empty string with the reason in @p problem.
// @p save writes the configuration to the path it is given, so one function serves both a
// controller and a finished capture. The order is fixed: choose or create the file, save into it,
// put the record in front, then set the mode.
QString writeBackupFile(const Options &options, const std::function<bool(const QString &)> &save, QString *problem)
{
    // A path from --backup is used as it stands; the check of the folder and the unique name are
    // for the backups kept in the usual place.
    QString path = options.backup;
    bool created = false;
    if (path.isEmpty()) {
        const QString directory = backupDirectory();
        const QString folderProblem = backupFolderProblem(directory);
        if (!folderProblem.isEmpty()) {
            *problem = QStringLiteral("%1: refused as the backup folder: %2").arg(printable(directory), printable(folderProblem));
            return QString();
        }
        const QString camera = backupFileStem(options.camera);
        // UTC, so that the names sort by time across a change to or from summer time. The stamp
        // goes to the second only, and createUniqueFile() sees to two runs within one.
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        // Made here and now, under a name nobody else has: every run has its own backup,
        // and nothing planted at the name (a link) is written through.
        QString error;
        path = createUniqueFile(QDir::cleanPath(directory), camera + QLatin1Char('-') + stamp, QStringLiteral("xml"), &error);
        if (path.isEmpty()) {
            *problem = QStringLiteral("%1: the backup cannot be written: %2").arg(printable(directory), printable(error));
            return QString();
        }
        created = true;
    }
    QString error;
    // The record is added only after a successful save. When the save itself fails, the error
    // stays empty and the message below goes without a reason.
    if (!save(path) || !recordBackup(path, options.camera, &error)) {
        // Only a file made by this call is removed. One the user named with --backup may have been
        // there before and is left alone.
        if (created)
            QFile::remove(path);
        *problem = QStringLiteral("%1: the backup cannot be written%2")
                       .arg(printable(path), error.isEmpty() ? QString() : QLatin1String(": ") + printable(error));
        return QString();
    }
    // Readable and writable for the owner only, also for a file that the user named.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Absolute, so that the path in the notes and in the rollback command holds from any folder.
    return QFileInfo(path).absoluteFilePath();
}

// writeBackupFile() for a controller, with the problem printed and the path put in the report. The
// callers only test for an empty result and then say that nothing was sent or removed.
QString writeBackup(const Options &options, Kestrune::Kestrune &controller)
{
    QString problem;
    const QString absolute =
        writeBackupFile(options, [&controller](const QString &path) { return controller.saveConfig(path); }, &problem);
    if (absolute.isEmpty()) {
        printError(problem);
        return QString();
    }
    report().insert(QStringLiteral("backup"), absolute);
    return absolute;
}

// Compares two files, or the camera with one file. The status follows diff: ExitOk for equal
// sides, ExitRequestsFailed when they differ. Failures on the way return ExitBadInput, or what
// unlessInterrupted() makes of it, so that a script can tell "they differ" from "could not
// compare".
int diffCommand(Options &options)
{
    QList<Kestrune::ObjectDifference> differences;
    QString error;
    QString beforeLabel;
    // The last argument is the after side in both forms. With two it is the second file, with one
    // it is the file the camera is compared with.
    const QString afterLabel = options.positional.last();
    if (options.positional.size() == 2) {
        beforeLabel = options.positional.first();
        if (!Kestrune::Kestrune::compareFiles(beforeLabel, afterLabel, &differences, &error)) {
            printError(printable(error));
            return ExitBadInput;
        }
    } else {
        beforeLabel = QStringLiteral("camera ") + options.camera;
        report().setFile(afterLabel);
        // Only needed for a camera: two files are compared without a password or a connection.
        if (!loadPassword(options))
            return ExitBadInput;
        CameraRun camera(options);
        if (camera.setUp() != ExitOk)
            return ExitBadInput;
        const ResolvedFile resolved(afterLabel);
        if (!reportSecrets(options, afterLabel, resolved))
            return ExitBadInput;
        Kestrune::Configuration wanted;
        if (!loadWanted(resolved.path(), &wanted, &error)) {
            printError(printable(error));
            return ExitBadInput;
        }
        // Set before the comparison is started, so that it can take into account what the camera
        // adds to new objects by itself.
        camera.camera().setCameraDefaults(cameraDefaults(options));
        Kestrune::CompareJob *compare = camera.camera().compare(wanted);
        camera.run(compare);
        // An interrupt is tested for besides the job's own error, so that the result of a run that
        // was cut short is never used. No failures in the list then means that it was cancelled
        // and not refused.
        if (compare->error() != Kestrune::Error::NoError || camera.interrupted()) {
            camera.reportFailures();
            printError(camera.failureCount() == 0 ? QStringLiteral("capture cancelled") : readWholeError(camera.failures()));
            return unlessInterrupted(ExitBadInput);
        }
        differences = compare->differences();
    }
    // Built only for a document that is printed: for a large file it is the largest thing here.
    if (options.json) {
        QJsonArray list;
        for (const Kestrune::ObjectDifference &difference : std::as_const(differences))
            list.append(differenceJson(difference));
        report().insert(QStringLiteral("differences"), list);
    }
    // With --quiet the exit status alone tells, as with "diff -q" and "cmp -s".
    reportStat(differences, beforeLabel, afterLabel, options.stat && !options.quiet);
    // The report has its stat by now, and with --json its differences; only the lines and the
    // summary are left out.
    if (options.quiet)
        return differences.isEmpty() ? ExitOk : ExitRequestsFailed;
    if (!options.stat)
        printDifferences(differences, beforeLabel, afterLabel, options.color);
    printNote(options, differenceSummary(differences, beforeLabel, afterLabel));
    return differences.isEmpty() ? ExitOk : ExitRequestsFailed;
}

// Shows what an apply would send, and sends none of it. It ends with ExitOk whether there are
// requests or not; other statuses mean that the plan could not be made.
int cameraPlanCommand(Options &options)
{
    const QString file = options.positional.first();
    report().setFile(file);
    if (!loadPassword(options))
        return ExitBadInput;
    CameraRun camera(options);
    if (const int status = camera.setUp(); status != ExitOk)
        return status;
    QString error;
    const ResolvedFile resolved(file);
    if (!reportSecrets(options, file, resolved))
        return ExitBadInput;
    Kestrune::Configuration wanted;
    if (!loadWanted(resolved.path(), &wanted, &error)) {
        printError(printable(error));
        return ExitBadInput;
    }
    camera.camera().setCameraDefaults(cameraDefaults(options));
    Kestrune::PlanJob *plan = camera.camera().plan(wanted, applyMode(options));
    camera.run(plan);
    if (plan->error() != Kestrune::Error::NoError || camera.interrupted()) {
        camera.reportFailures();
        // A refusal has a message of its own, which goes before the failures of single requests.
        if (!camera.refusal().isEmpty())
            printError(printable(camera.refusal()));
        else
            printError(camera.failureCount() == 0 ? QStringLiteral("capture cancelled") : readWholeError(camera.failures()));
        return camera.status() == ExitOk ? ExitBadInput : camera.status();
    }
    const QStringList requests = plan->requests();
    const QStringList withoutSecrets = plan->unknownSecrets();
    const QList<Kestrune::PlanStep> steps = plan->steps();
    // Only a note here, while an apply stops at the same point: looking at the plan needs no
    // secret.
    for (const QString &name : withoutSecrets)
        printNote(options, QStringLiteral("%1: no secret for %2, whose object would be added anew: an apply refuses it "
                                          "unless given one (or --without-secrets)")
                               .arg(printable(file), printable(name)));
    bool placeholders = false;
    for (const QString &request : requests) {
        printResult(printable(request));
        report().addPlanned(request);
        // A brace in a request marks a token that is not known until the camera has added the
        // object. It is explained once, after the list, and only if one was seen.
        placeholders = placeholders || request.contains(QLatin1Char('{'));
    }
    // The notes are numbered by the position of the step, which matches the order in which the
    // requests were just printed.
    for (const QString &note : reasonNotes(steps))
        printNote(options, note);
    if (placeholders)
        printNote(options, QStringLiteral("{X}: the token the camera gives the object of the file with the token X"));
    if (requests.isEmpty())
        printNote(options, QStringLiteral("%1 already holds %2: an apply would send nothing").arg(options.camera, printable(file)));
    else
        printNote(options, QStringLiteral("an apply would send %1 (%2)")
                               .arg(plural(int(requests.size()), "request", "requests"), requestKinds(steps)));
    return ExitOk;
}

// Brings the camera to what the file says: plan, settle the secrets, ask, save a backup, send,
// read back. Every check that can refuse comes before the backup, and the backup before the first
// request, so a return up to that point leaves the camera as it was.
int applyCommand(Options &options)
{
    const QString file = options.positional.first();
    const QString problem = configFileProblem(file);
    if (!problem.isEmpty()) {
        printError(problem);
        return ExitBadInput;
    }
    report().setFile(file);
    // Removing what the file lacks is asked about, as a reset is, before anything is sent.
    if ((options.prune || options.replace) && !resetMayBeConfirmed(options))
        return ExitBadInput;
    // Comes after the checks that need neither a password nor the camera.
    if (!loadPassword(options))
        return ExitBadInput;
    CameraSession camera(options);
    if (const int status = setUpTrust(options, camera); status != ExitOk)
        return status;
    QString error;
    std::unique_ptr<ResolvedFile> held = std::make_unique<ResolvedFile>(file, options.secretsFile);
    if (!reportSecrets(options, file, *held))
        return ExitBadInput;
    loadCameraDefaults(options, camera.controller());
    // Reads held anew at each call, since settleSecrets() may replace the file and plan a second
    // time.
    const auto plan = [&] {
        if (camera.controller().planApply(held->path(), applyMode(options), nullptr, &error))
            return int(ExitOk);
        camera.reportFailures();
        printError(printable(error));
        return camera.status() == ExitOk ? int(ExitBadInput) : camera.status();
    };
    if (const int status = plan(); status != ExitOk)
        return status;
    bool secretsLeftOut = false;
    if (const int status = settleSecrets(options, file, camera, &held, plan, &secretsLeftOut); status != ExitOk)
        return status;
    const ResolvedFile &resolved = *held;
    // Not const: the list is emptied after a complete send, before the camera is read again.
    QStringList planned = camera.controller().pendingRequests();
    // Found only by planning, so it is asked about here. The queue is dropped, as a plan with this
    // problem must not be sent even in part.
    if (const QString charset = camera.controller().charsetProblem(); !charset.isEmpty()) {
        camera.controller().cancel();
        printError(printable(charset));
        printError(QStringLiteral("nothing sent to %1").arg(options.camera));
        return ExitBadInput;
    }
    const QList<Kestrune::PlanStep> steps = camera.controller().pendingSteps();
    // A merge is not asked about. The other modes are, but only if the plan takes away something
    // other than its own placeholders.
    if ((options.prune || options.replace) && removesObjects(steps)
        && !confirmReset(options, QStringLiteral("Apply %1 to %2, %3: %4?")
                                      .arg(printable(file), options.camera,
                                           options.prune ? QStringLiteral("removing what it does not hold")
                                                         : QStringLiteral("replacing the objects it names"),
                                           requestKinds(steps)))) {
        camera.controller().cancel();
        return unlessInterrupted(ExitBadInput);
    }
    // Recorded after the question: a plan that the user turned down is not in the report.
    for (const QString &request : planned)
        report().addPlanned(request);
    report().insert(QStringLiteral("changed"), !planned.isEmpty());
    // Catches an interrupt from the time of planning or of the question, before a backup is
    // written for a change that will not be made.
    if (camera.stopped()) {
        camera.controller().cancel();
        printError(QStringLiteral("interrupted: nothing sent to %1").arg(options.camera));
        return camera.status();
    }
    // Nothing to send is a success without a backup. The report gets an empty "sent", so that a
    // reader finds the key in this case too.
    if (planned.isEmpty()) {
        report().insert(QStringLiteral("sent"), QJsonArray());
        if (!options.quiet)
            printResult(QStringLiteral("%1 already holds %2: no change sent").arg(options.camera, printable(file)));
        return ExitOk;
    }

    // The camera as it is now, before anything changes.
    const QString backup = writeBackup(options, camera.controller());
    // No backup, no change: without it there would be nothing to roll back to.
    if (backup.isEmpty()) {
        camera.controller().cancel();
        printError(QStringLiteral("nothing sent"));
        return ExitBadInput;
    }
    printNote(options, QStringLiteral("backup of %1 before the change: %2").arg(options.camera, printable(backup)));

    SentRequests sent;
    // A long plan's requests, as sent, are told in numbers unless a document lists them.
    sent.keep = report().isWanted() || planned.size() <= 40;
    QString failed;
    QString failure;
    sendPlanned(options, camera, int(planned.size()), &sent, &failed, &failure);
    if (report().isWanted())
        report().insert(QStringLiteral("sent"), QJsonArray::fromStringList(sent.urls));
    // Planned, sent, and sent without a failure: with 10 planned, 4 sent and 1 failed this is 10,
    // 4, 3.
    report().setRequests(int(planned.size()), sent.count, sent.count - camera.failureCount());

    // Both conditions are needed. After an interrupt there is no failed request but the count is
    // short; a failure at the very last request leaves the count full.
    if (failed.isEmpty() && sent.count == planned.size()) {
        // What was sent is told in numbers from here on: the lists go before the camera
        // and the file are read again. Every planned request went, so the kinds are the plan's.
        const int sentCount = sent.count;
        const QString sentKinds = requestKinds(steps);
        planned = QStringList();
        sent = SentRequests();
        // Accepted is not yet done: the camera is read back and compared with the file.
        QList<Kestrune::ObjectDifference> left;
        const bool read = stillDiffers(camera, resolved.path(), applyMode(options), &left, &error);
        // The read-back taught the library what the camera gave the objects added.
        saveCameraDefaults(options, camera.controller());
        // False also when the camera could not be read, so true means that it was read and nothing
        // differed.
        report().insert(QStringLiteral("verified"), read && left.isEmpty());
        if (read && left.isEmpty()) {
            if (!options.quiet)
                printResult(QStringLiteral("applied %1 to %2: %3 (%4), read back the same")
                                .arg(printable(file), options.camera, plural(sentCount, "request", "requests"),
                                     sentKinds));
            // The change is done and verified, but a status of its own tells a script that some
            // objects went without their secret.
            return secretsLeftOut ? ExitSecretsLeftOut : ExitOk;
        }
        if (!read) {
            camera.reportFailures();
            printError(QStringLiteral("every request was accepted, but %1 could not be read back: %2")
                           .arg(options.camera, printable(error)));
        } else {
            printError(QStringLiteral("every request was accepted, but %1 does not hold %2: %3 still differ")
                           .arg(options.camera, printable(file), plural(int(left.size()), "object", "objects")));
            printStillDiffering(left);
            QJsonArray differing;
            for (const Kestrune::ObjectDifference &difference : std::as_const(left))
                differing.append(differenceJson(difference));
            report().insert(QStringLiteral("still_differs"), differing);
        }
        // The way back is offered and not taken: here every request was accepted. The option to
        // roll back on failure acts on the branch further down, where the plan did not run to its
        // end.
        const QString command = rollbackCommand(options, backup);
        report().insert(QStringLiteral("rollback_command"), command);
        printError(QStringLiteral("to roll back: %1").arg(command));
        return camera.status() == ExitOk ? ExitRequestsFailed : camera.status();
    }

    // What was applied, what failed and what was not sent, in the order of the plan.
    const QJsonArray notSent = stoppedChange(planned, sent, failed, failure, [&options](bool isError, const QString &line) {
        if (isError)
            printError(line);
        else
            printNote(options, QLatin1String("kestrune: ") + line);
    });
    report().insert(QStringLiteral("not_sent"), notSent);
    const QString command = rollbackCommand(options, backup);
    report().insert(QStringLiteral("rollback_command"), command);
    if (options.rollbackOnFailure) {
        printNote(options, QStringLiteral("rolling back: %1").arg(command));
        // Called without a status and without a new backup: the one taken before the change is
        // what it goes back to. Its outcome is in its messages and the report, and the command
        // still ends as a failed apply, even if the rollback worked.
        rollBack(options, backup);
    } else {
        printError(QStringLiteral("to roll back: %1").arg(command));
    }
    // A status of the session, such as that of an interrupt, goes before the general one for
    // failed requests.
    return camera.status() == ExitOk ? ExitRequestsFailed : camera.status();
}

namespace {

// The newest backup of the camera in the backup folder that qualifies, each file that
// does not named; empty after saying why there is none.
QString newestBackup(const Options &options)
{
    // findNewestBackup() prints nothing itself; here its notes go out before its problem, so the
    // skipped files are read before the line that says none is left.
    QStringList notes;
    QJsonArray skipped;
    QString problem;
    const QString found = findNewestBackup(options, &notes, &skipped, &problem);
    for (const QString &note : std::as_const(notes))
        printNote(options, note);
    // Reported whether a backup was found or not, and left out when no file was skipped.
    if (!skipped.isEmpty())
        report().insert(QStringLiteral("skipped"), skipped);
    if (found.isEmpty())
        printError(problem);
    return found;
}

} // namespace

int backupCameraCommand(Options &options)
{
    // These options have a meaning only for a fleet, so they are refused before a password is read
    // or the camera is contacted.
    if (options.push || !options.reportSite.isEmpty() || !options.metrics.isEmpty()) {
        printError(QStringLiteral("--push, --report and --metrics go with --inventory"));
        return ExitBadInput;
    }
    if (!loadPassword(options))
        return ExitBadInput;
    CameraRun camera(options);
    if (const int status = camera.setUp(); status != ExitOk)
        return status;
    Kestrune::CaptureJob *job = camera.camera().capture();
    camera.run(job);
    // A backup is written only from a capture that ran to its end: part of a configuration,
    // applied later with prune, would remove what it lacks.
    if (job->error() != Kestrune::Error::NoError || camera.interrupted()) {
        camera.reportFailures();
        printError(QStringLiteral("capture %1: no backup written")
                       .arg(camera.interrupted() ? QStringLiteral("interrupted") : QStringLiteral("incomplete")));
        return camera.status() == ExitOk ? ExitRequestsFailed : camera.status();
    }
    const Kestrune::Configuration configuration = job->configuration();
    QString problem;
    // The capture is saved by the same function as the backup before an apply, so it gets the same
    // kind of name, record and mode.
    const QString saved = writeBackupFile(
        options, [&configuration](const QString &path) { return configuration.save(path); }, &problem);
    if (saved.isEmpty()) {
        printError(problem);
        return ExitBadInput;
    }
    report().insert(QStringLiteral("backup"), saved);
    if (!options.quiet)
        printResult(QStringLiteral("backup of %1: %2").arg(options.camera, printable(saved)));
    // Listed whatever --quiet says: the backup is not the whole camera.
    const QStringList omitted = configuration.omissions();
    if (!omitted.isEmpty()) {
        for (const QString &line : omitted)
            printError(QLatin1String("not kept: ") + printable(line));
        report().insert(QStringLiteral("not_kept"), QJsonArray::fromStringList(omitted));
        // The file has been written and can be used, but the status says that it does not hold
        // everything the camera has.
        return ExitCaptureIncomplete;
    }
    return ExitOk;
}

// Goes back to a named backup or, without one, to the newest that qualifies for the camera.
// rollBack() does the work; this settles which file and makes the checks that need no camera.
int rollbackCameraCommand(Options &options)
{
    if (!options.inventory.isEmpty())
        return rollbackFleetCommand(options);
    // value() gives an empty string when no backup was named, where first() would need the list to
    // have an entry.
    QString backup = options.positional.value(0);
    if (backup.isEmpty()) {
        backup = newestBackup(options);
        if (backup.isEmpty())
            return ExitBadInput;
    }
    // A backup that was just found is checked like one the user named.
    const QString problem = configFileProblem(backup);
    if (!problem.isEmpty()) {
        printError(problem);
        return ExitBadInput;
    }
    report().setFile(backup);
    // What the rollback removes is asked about, as apply --prune asks, before anything is sent.
    if (!resetMayBeConfirmed(options))
        return ExitBadInput;
    if (!loadPassword(options))
        return ExitBadInput;
    int status = ExitOk;
    // With the last argument the camera's present state is saved first and removals are asked
    // about, which the automatic rollback after an apply does not do.
    rollBack(options, backup, &status, true);
    return status;
}

// Reads the camera before a reset and fills @p preview with what would go: the requests, the
// counts and, with @p write, the path of a backup. It removes nothing itself. On false the reason
// is printed and preview->status is set; on true the status is left as the caller had it.
bool captureBeforeReset(Options &options, bool write, ResetPreview *preview)
{
    if (interruptSignal() != 0) {
        printError(QStringLiteral("interrupted: nothing removed from %1").arg(options.camera));
        preview->status = unlessInterrupted(ExitBadInput);
        return false;
    }
    CameraSession camera(options);
    if (const int status = setUpTrust(options, camera); status != ExitOk) {
        preview->status = status;
        return false;
    }
    // The library's plan of the reset, from a capture of the camera; nothing is sent.
    if (!camera.controller().planReset()) {
        camera.reportFailures();
        printError(QStringLiteral("%1 could not be read: nothing removed").arg(options.camera));
        preview->status = camera.status() == ExitOk ? ExitRequestsFailed : camera.status();
        return false;
    }
    // Copied before the cancel, which empties the queue. The cancel ensures that this session
    // cannot send the reset by itself.
    preview->requests = camera.controller().pendingRequests();
    camera.controller().cancel();
    using Object = Kestrune::ConfigurationObject;
    const Kestrune::Configuration captured = camera.controller().configuration();
    // The two enumerations are converted through their numbers, and the number is also the index
    // in counts. They must keep the same values for these kinds, and the array must have room for
    // the largest.
    for (const Kestrune::Kind kind : {Kestrune::Kind::Motion, Kestrune::Kind::EventServer, Kestrune::Kind::Event})
        preview->counts[int(kind)] = captured.count(Object::Kind(int(kind)));
    // Kept apart from the counts above, in a field of its own.
    preview->actions = captured.count(Object::Kind::Action);
    // A camera with nothing to remove needs no backup, so preview->backup then stays unset
    // although @p write was given.
    if (write && !preview->requests.isEmpty()) {
        preview->backup = writeBackup(options, camera.controller());
        if (preview->backup.isEmpty()) {
            printError(QStringLiteral("nothing removed"));
            preview->status = ExitBadInput;
            return false;
        }
    }
    return true;
}


} // namespace KestruneCli
