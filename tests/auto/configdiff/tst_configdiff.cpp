// Which object is which between two configurations, what differs, and the requests
// that turn one into the other.

#include <QMetaProperty>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "cameraobjects_p.h"
#include "configdiff_p.h"
#include "plan_p.h"

using namespace Kestrune;

namespace {

// A camera of three windows-worth of kinds: the base of every case.
const QStringList Base = {
    QStringLiteral("Image.I0.Appearance.Resolution=1920x1080"),
    QStringLiteral("Motion.M0.Name=Door"),
    QStringLiteral("Motion.M0.Left=0"),
    QStringLiteral("Motion.M2.Name=Lot"),
    QStringLiteral("Motion.M2.Left=5"),
    QStringLiteral("EventServers.TCP.T1.Name=Recorder"),
    QStringLiteral("EventServers.TCP.T1.Address=rec.example"),
    QStringLiteral("EventServers.TCP.T4.Name=Desk"),
    QStringLiteral("EventServers.TCP.T4.Address=desk.example"),
    QStringLiteral("Event.E0.Name=Day"),
    QStringLiteral("Event.E0.Window=M0"),
    QStringLiteral("Event.E0.Actions.A0.Name=Tell"),
    QStringLiteral("Event.E0.Actions.A0.Server=T4"),
    QStringLiteral("Event.E3.Name=Night"),
    QStringLiteral("Event.E3.Actions.A1.Name=Record"),
    QStringLiteral("Event.E3.Actions.A1.Server=T1"),
};

// The configuration a faithful capture makes of these parameter lines.
CameraConfiguration configuration(const QStringList &lines)
{
    // Builds the structure that ConfigDiff and Plan read from plain "path=value" lines, in three
    // passes: parse each kind, sort, then resolve references. Both sides of nearly every
    // comparison here come through this function, so a line it drops is missing from a test
    // without any message.
    CameraConfiguration result;
    for (const Kind kind : GroupListing::listedKinds()) {
        // The closing dot is part of the match. Without it the prefix Event would also take in
        // "EventServers.TCP.T1.Name=Recorder"; with it "Event." matches the event lines alone.
        // Settings that stand directly in a group, such as "Motion.Limit=3", start with "Motion."
        // as well and reach the same parse.
        const QString group = GroupListing::groupOf(kind) + QLatin1Char('.');
        QStringList own;
        for (const QString &line : lines) {
            if (line.startsWith(group))
                own.append(line);
        }
        // A kind without lines is parsed with an empty list, which is how an empty configuration
        // comes about for a restore. The parses add to one result, so objects of several kinds end
        // up side by side in it.
        GroupListing::parse(kind, own, &result);
    }
    // Linking has to wait until the loop is done: a reference crosses kinds, as
    // "Event.E0.Window=M0" names a motion window and "Event.E0.Actions.A0.Server=T4" an event
    // server, and the object named must have been parsed before it can be found.
    result.sortObjects();
    GroupListing::linkReferences(&result);
    return result;
}

// The base with lines replaced ("Motion.M2.Left=5" -> "Motion.M2.Left=9"), dropped (to
// an empty text) or added (from an empty text).
QStringList edited(const QList<QPair<QString, QString>> &edits)
{
    // Works on a copy, so Base stays the same for each row. The edits are applied in order and
    // each one sees the lines as the edits before it left them.
    QStringList lines = Base;
    for (const auto &edit : edits) {
        // An empty first text means an addition, which goes to the end of the list. Looking it up
        // like the others would find nothing and end in the error return below.
        if (edit.first.isEmpty()) {
            lines.append(edit.second);
            continue;
        }
        // The whole line has to match, value included: "Motion.M2.Left" alone finds nothing,
        // "Motion.M2.Left=5" does.
        const qsizetype at = lines.indexOf(edit.first);
        // A mistyped edit replaces the entire list by this one text. It begins with no parameter
        // group, so configuration() makes nothing of it and the row is compared against a file
        // without objects, instead of quietly testing a base that was not edited.
        if (at < 0)
            return {QStringLiteral("no such line: ") + edit.first};
        if (edit.second.isEmpty())
            lines.removeAt(at);
        else
            lines[at] = edit.second;
    }
    return lines;
}

// "changed Motion.M2 Left:5>9", "removed Motion.M2", "added Motion.M5",
// "changed Event.E0.Actions.A0>Event.E3.Actions.A0 moved".
QStringList summary(const QList<ObjectDifference> &differences)
{
    // Turns differences into one line of text each, so that a table can state the expected result
    // and a failing comparison shows readable text. The order of the input is kept, which means
    // the rows also pin down the order in which ConfigDiff::compare() reports.
    QStringList result;
    for (const ObjectDifference &d : differences) {
        // Indexed by the value of the change enumeration, so the words must stand in the order of
        // its values: removed at 0, added at 1, changed at 2. An enumerator put in between would
        // mislabel the lines, and one added at the end would read past the array.
        static const char *const changes[] = {"removed", "added", "changed"};
        // A changed object has a path on both sides, and both are shown when they differ, as in
        // "changed Motion.M0>Motion.M6". A removed object is named by its path on the camera, an
        // added one by its path in the file.
        QString line = QLatin1String(changes[d.change()]) + QLatin1Char(' ');
        if (d.change() == ObjectDifference::Changed)
            line += d.beforePath() == d.afterPath() ? d.beforePath() : d.beforePath() + QLatin1Char('>') + d.afterPath();
        else
            line += d.change() == ObjectDifference::Removed ? d.beforePath() : d.afterPath();
        // A different path is not yet a move: "Motion.M0>Motion.M6" is only another number for the
        // same window and carries no mark. The rows expect the mark for an action that went from
        // one event to another.
        if (d.isMoved())
            line += QLatin1String(" moved");
        // Parameters are listed for changed objects alone. An added or removed object is summed up
        // by its path, so a row about one says nothing about its parameters here; the plan's add
        // query shows them.
        if (d.change() == ObjectDifference::Changed) {
            // Held in a const local so that the loop below runs over one list that stays alive and
            // is not detached.
            const QList<ParameterDifference> differing = d.parameters();
            for (const ParameterDifference &p : differing) {
                // "(none)" tells a parameter that is absent on one side from one that is there
                // with an empty value, which would print nothing. A value of 5 on the camera and 9
                // in the file gives " Left:5>9"; a parameter the camera lacks gives "
                // Sensitivity:(none)>5".
                line += QLatin1Char(' ') + p.path() + QLatin1Char(':') + (p.hasBefore() ? p.beforeValue() : QStringLiteral("(none)"))
                    + QLatin1Char('>') + (p.hasAfter() ? p.afterValue() : QStringLiteral("(none)"));
            }
        }
        result.append(line);
    }
    return result;
}

// Serves differences(), whose table has one column for merge and one for prune. Replace cannot be
// asked for this way; the tests that need it pass the ApplyMode to explainedPlan() themselves.
ApplyMode modeOf(bool prune)
{
    return prune ? ApplyMode::Prune : ApplyMode::Merge;
}

// Knows a placeholder step by the opening words of its reason, for its add and its removal alike.
// The text must stay in step with what Plan writes there: with other wording plan() and
// explainedPlan() would list these steps, and sent() would count none.
bool isPlaceholder(const Plan &plan, int step)
{
    return plan.reason(step).startsWith(QLatin1String("placeholder: "));
}

// The plan but for the placeholders that keep the file's tokens (see keepsTokens()).
QStringList plan(const CameraConfiguration &camera, const CameraConfiguration &file, bool prune)
{
    // The steps are listed as planned, without any reply given to the plan. Tokens that an earlier
    // add has yet to bring are therefore shown in braces, as in "Event.E.Window={M5}".
    const Plan applyPlan(camera, file, modeOf(prune));
    QStringList queries;
    for (int i = 0; i < applyPlan.size(); ++i) {
        // Placeholder steps are left out so that the rows state what is changed for the file's
        // sake; keepsTokens() counts the placeholders separately. The common path is cut from the
        // front, leaving "action=update&Motion.M2.Left=9".
        if (!isPlaceholder(applyPlan, i))
            queries.append(applyPlan.shownQuery(i).remove(QStringLiteral("/axis-cgi/admin/param.cgi?")));
    }
    return queries;
}

// The same with the reason of each step that has one: "action=remove&group=Motion.M0 (why)".
QStringList explainedPlan(const CameraConfiguration &camera, const CameraConfiguration &file, ApplyMode mode)
{
    // Takes the mode itself rather than a prune flag, since replaced() needs the third mode as
    // well.
    const Plan applyPlan(camera, file, mode);
    QStringList queries;
    for (int i = 0; i < applyPlan.size(); ++i) {
        if (isPlaceholder(applyPlan, i))
            continue;
        QString query = applyPlan.shownQuery(i).remove(QStringLiteral("/axis-cgi/admin/param.cgi?"));
        // A step without a reason is listed bare, without empty brackets. The rows thereby also
        // state which steps are expected to explain themselves and which are not.
        if (!applyPlan.reason(i).isEmpty())
            query += QLatin1String(" (") + applyPlan.reason(i) + QLatin1Char(')');
        queries.append(query);
    }
    return queries;
}

// Lets a row write a configuration as one text. Empty parts are skipped, so a double space makes
// no extra line, while a parameter with an empty value survives: "EventServers.TCP.T0.Name= "
// yields the line "EventServers.TCP.T0.Name=". A value that holds a space cannot be written this
// way.
QStringList lines(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

using Edits = QList<QPair<QString, QString>>;

// A camera's numbering as a plan meets it: each add gets the lowest free index of its
// group, or with a counter (next >= 0) the next of a count that never goes back.
struct Numbering {
    // Below zero the lowest free index is given out. From zero on this is the next number of a
    // single count that runs across the groups, not one count for each group.
    int next = -1;
    QMap<QString, QSet<int>> held; // "Motion", "Event.E0.Actions": indices

    QString add(const QString &group)
    {
        // The lookup creates an empty set for a group not met before, so the first add to an
        // unseeded group gets index 0. Groups are keyed by full path: the actions of E0 and those
        // of E3 are numbered apart.
        QSet<int> &indices = held[group];
        int index = 0;
        // With a count from 20, a placeholder server gets 20, and after its removal the next
        // servers get 21 and 22 and the first window 23. In the other mode a group that holds 0
        // and 2 gives out 1, then 3.
        if (next >= 0)
            index = next++;
        else
            while (indices.contains(index))
                ++index;
        // Recorded in both modes. In the lowest-free mode this is what keeps the same index from
        // being given twice, until sent() takes it out again on a removal.
        indices.insert(index);
        // Gives back digits only. The letter in front depends on the group and is put there by
        // sent().
        return QString::number(index);
    }
};

// Sends @p plan to @p numbering: the objects it ends with ("Motion.M2 Name=Gate"), each
// placeholder add and removal counted in @p placeholders.
QStringList sent(Plan &plan, Numbering &numbering, int *placeholders)
{
    // Starts empty even when the camera holds objects, so it ends with what the plan added and did
    // not remove again. The camera's own objects show up in @p numbering alone, as indices already
    // taken.
    QMap<QString, QString> objects; // path: name
    // Captures the group and the new object's Name. An add that sets no Name does not match, falls
    // through to the plain "OK" below and brings no token, so the rows sent through here name each
    // object they add.
    static const QRegularExpression add(QStringLiteral("action=add&group=([^&]+)&template=[^&]+&.*\\.Name=([^&]*)"));
    static const QRegularExpression remove(QStringLiteral("action=remove&group=(.+)$"));
    *placeholders = 0;
    // The steps go out strictly in order, each one answered before the next is asked for. Both
    // whether a step is still needed and the text of its query can depend on the replies before
    // it.
    for (int i = 0; i < plan.size(); ++i) {
        // Asked at the moment of sending, not beforehand. Once a reply shows that the camera
        // counts on instead of filling gaps, the placeholder adds still ahead serve no purpose and
        // are passed over, neither sent nor counted.
        if (!plan.isNeeded(i))
            continue;
        const QString query = plan.query(i);
        // The add of a placeholder and its removal each count, which is why the tables expect
        // twice the number of gaps.
        if (isPlaceholder(plan, i))
            ++*placeholders;
        if (const QRegularExpressionMatch m = add.match(query); m.hasMatch()) {
            // The order of these tests matters. "Event.E0.Actions" and "EventServers.TCP" both
            // begin with E, so they are picked out first; what remains takes the first letter of
            // its group, M for Motion and E for Event.
            const QString letter = m.captured(1).endsWith(QLatin1String("Actions")) ? QStringLiteral("A")
                : m.captured(1) == QLatin1String("EventServers.TCP")                 ? QStringLiteral("T")
                                                                                     : m.captured(1).left(1);
            // The object is recorded under the token the simulated camera chose, not the one the
            // file has for it. Comparing the result with the file's tokens is the point of
            // keepsTokens().
            const QString token = letter + numbering.add(m.captured(1));
            objects.insert(m.captured(1) + QLatin1Char('.') + token, m.captured(2));
            // The reply has the token first and then OK, as in "M2 OK". Without it the plan could
            // not fill in the queries that name this object, so it must be given before the next
            // step is asked for.
            plan.replied(i, token.toLatin1() + " OK\n", QString());
        } else if (const QRegularExpressionMatch r = remove.match(query); r.hasMatch()) {
            // Takes a placeholder out of the result again. For an object the camera held from the
            // start there is nothing to take out, and the call does nothing.
            objects.remove(r.captured(1));
            // Splits the path at its last dot: "Event.E0.Actions.A1" gives the group
            // "Event.E0.Actions" and the token "A1", whose letter is cut off to leave 1. Freeing
            // that index is what lets a later add receive it when the lowest free one is given
            // out; a running count takes no notice.
            const QString group = r.captured(1).section(QLatin1Char('.'), 0, -2);
            numbering.held[group].remove(r.captured(1).section(QLatin1Char('.'), -1).mid(1).toInt());
            plan.replied(i, "OK\n", QString());
        } else {
            // An update needs no bookkeeping, since the result records tokens and the names given
            // at the add. It still has to be answered for the plan to go on.
            plan.replied(i, "OK\n", QString());
        }
    }
    // The map yields its entries in the order of their paths as text, so Motion.M10 comes before
    // Motion.M2.
    QStringList result;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it)
        result.append(it.key() + QLatin1String(" Name=") + it.value());
    return result;
}

} // namespace

// QTest finds the tests through the meta-object, which is why they are private slots. A slot with
// the ending _data fills a table, and the slot of the same name without it then runs once for each
// row; the three without a table run once.
class TstConfigDiff : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void differences_data();
    void differences();
    void pairing_data();
    void pairing();
    void replaced_data();
    void replaced();
    void limits_data();
    void limits();
    void replies();
    void keepsTokens_data();
    void keepsTokens();
    void cameraDefaults();
    void differencesAreValues();
};

// Each row gives the file's lines and then three expectations: the differences, the requests when
// merging and the requests when pruning. The camera side is Base, except in the row that
// differences() singles out by its tag.
void TstConfigDiff::differences_data()
{
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<QStringList>("differences");
    QTest::addColumn<QStringList>("merged");
    QTest::addColumn<QStringList>("pruned");

    QTest::newRow("the same") << Base << QStringList() << QStringList() << QStringList();
    // The camera numbers what it adds its own way: tokens alone are no difference, and a
    // reference is the object it names.
    QStringList renumbered = Base;
    // Replaces the text in each line where it occurs, so "Event.E0.Window=M0" becomes M7 together
    // with the window it names. Renumbering the window alone would leave a reference to nothing,
    // which is a real difference.
    renumbered.replaceInStrings(QStringLiteral("M0"), QStringLiteral("M7"));
    renumbered.replaceInStrings(QStringLiteral("T4"), QStringLiteral("T9"));
    // Limited to the path under E3, because the plain text "A1" could also be meant for an action
    // of another event. E0 and E3 both have an action A0 afterwards, which is no clash: action
    // tokens count within their event.
    renumbered.replaceInStrings(QStringLiteral("E3.Actions.A1"), QStringLiteral("E3.Actions.A0"));
    QTest::newRow("other tokens") << renumbered << QStringList() << QStringList() << QStringList();

    // The plainest case: the object is on both sides and holds the parameter on both, so one
    // update suffices and the mode makes no difference.
    QTest::newRow("changed value")
        << edited({{QStringLiteral("Motion.M2.Left=5"), QStringLiteral("Motion.M2.Left=9")}})
        << QStringList {QStringLiteral("changed Motion.M2 Left:5>9")}
        << QStringList {QStringLiteral("action=update&Motion.M2.Left=9")}
        << QStringList {QStringLiteral("action=update&Motion.M2.Left=9")};
    QTest::newRow("image setting")
        << edited({{QStringLiteral("Image.I0.Appearance.Resolution=1920x1080"), QStringLiteral("Image.I0.Appearance.Resolution=640x480")}})
        << QStringList {QStringLiteral("changed Image.I0 Appearance.Resolution:1920x1080>640x480")}
        << QStringList {QStringLiteral("action=update&Image.I0.Appearance.Resolution=640x480")}
        << QStringList {QStringLiteral("action=update&Image.I0.Appearance.Resolution=640x480")};
    // The line is to be split at its first "=", leaving "a.b=c d" as the value; in the query the
    // second "=" is sent as %3D and the space as %20. No event names M2, so its removal can go
    // ahead of the add. The add repeats the window's unchanged parameters, Left and Name, since
    // the new window starts without them.
    QTest::newRow("a parameter the camera lacks, one value with . and =")
        << edited({{QString(), QStringLiteral("Motion.M2.Area.Shape=a.b=c d")}})
        << QStringList {QStringLiteral("changed Motion.M2 Area.Shape:(none)>a.b=c d")}
        << QStringList {QStringLiteral("action=remove&group=Motion.M2"),
                        QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Area.Shape=a.b%3Dc%20d&Motion.M.Left=5&Motion.M.Name=Lot")}
        << QStringList {QStringLiteral("action=remove&group=Motion.M2"),
                        QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Area.Shape=a.b%3Dc%20d&Motion.M.Left=5&Motion.M.Name=Lot")};
    // The name no longer matches, but Left=0 still does, so the window is recognised by its
    // remaining content and renamed in place. Replacing it would cost the events that name it
    // their reference.
    QTest::newRow("renamed window")
        << edited({{QStringLiteral("Motion.M0.Name=Door"), QStringLiteral("Motion.M0.Name=Gate")}})
        << QStringList {QStringLiteral("changed Motion.M0 Name:Door>Gate")}
        << QStringList {QStringLiteral("action=update&Motion.M0.Name=Gate")}
        << QStringList {QStringLiteral("action=update&Motion.M0.Name=Gate")};
    // An object that only the camera has is reported as a difference in either mode. Merge leaves
    // it alone and sends nothing; prune removes it.
    QTest::newRow("window only on the camera")
        << edited({{QStringLiteral("Motion.M2.Name=Lot"), QString()}, {QStringLiteral("Motion.M2.Left=5"), QString()}})
        << QStringList {QStringLiteral("removed Motion.M2")} << QStringList()
        << QStringList {QStringLiteral("action=remove&group=Motion.M2")};
    // The action is pointed at T4 before T1 is removed; the other way round it would name a server
    // that is gone for a while. Merge sends the same update and leaves T1 standing.
    QTest::newRow("server only on the camera")
        << edited({{QStringLiteral("EventServers.TCP.T1.Name=Recorder"), QString()},
                   {QStringLiteral("EventServers.TCP.T1.Address=rec.example"), QString()},
                   {QStringLiteral("Event.E3.Actions.A1.Server=T1"), QStringLiteral("Event.E3.Actions.A1.Server=T4")}})
        << QStringList {QStringLiteral("removed EventServers.TCP.T1"), QStringLiteral("changed Event.E3.Actions.A1 Server:T1>T4")}
        << QStringList {QStringLiteral("action=update&Event.E3.Actions.A1.Server=T4")}
        << QStringList {QStringLiteral("action=update&Event.E3.Actions.A1.Server=T4"), QStringLiteral("action=remove&group=EventServers.TCP.T1")};
    // An event's actions go with it.
    QTest::newRow("event with its action only on the camera")
        << edited({{QStringLiteral("Event.E3.Name=Night"), QString()},
                   {QStringLiteral("Event.E3.Actions.A1.Name=Record"), QString()},
                   {QStringLiteral("Event.E3.Actions.A1.Server=T1"), QString()}})
        << QStringList {QStringLiteral("removed Event.E3"), QStringLiteral("removed Event.E3.Actions.A1")} << QStringList()
        << QStringList {QStringLiteral("action=remove&group=Event.E3")};
    // Here event E3 is on both sides, so the action's own group is removed. In the row before, the
    // event's removal covered the action and no separate request was wanted.
    QTest::newRow("action only on the camera")
        << edited({{QStringLiteral("Event.E3.Actions.A1.Name=Record"), QString()}, {QStringLiteral("Event.E3.Actions.A1.Server=T1"), QString()}})
        << QStringList {QStringLiteral("removed Event.E3.Actions.A1")} << QStringList()
        << QStringList {QStringLiteral("action=remove&group=Event.E3.Actions.A1")};
    // What the new objects refer to is added first; a token yet to come stands in braces.
    QTest::newRow("objects of every kind only in the file")
        << edited({{QString(), QStringLiteral("Motion.M5.Name=Bay")},
                   {QString(), QStringLiteral("EventServers.TCP.T7.Name=NVR")},
                   {QString(), QStringLiteral("Event.E5.Name=Loading")},
                   {QString(), QStringLiteral("Event.E5.Window=M5")},
                   {QString(), QStringLiteral("Event.E5.Actions.A0.Name=Film")},
                   {QString(), QStringLiteral("Event.E5.Actions.A0.Server=T7")},
                   {QString(), QStringLiteral("Event.E0.Actions.A4.Name=Also")},
                   {QString(), QStringLiteral("Event.E0.Actions.A4.Server=T1")}})
        << QStringList {QStringLiteral("added Motion.M5"), QStringLiteral("added EventServers.TCP.T7"), QStringLiteral("added Event.E5"),
                        QStringLiteral("added Event.E0.Actions.A4"), QStringLiteral("added Event.E5.Actions.A0")}
        << QStringList {QStringLiteral("action=add&group=EventServers.TCP&template=tcp_config&EventServers.TCP.T.Name=NVR"),
                        QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Name=Bay"),
                        QStringLiteral("action=add&group=Event&template=event&Event.E.Name=Loading&Event.E.Window={M5}"),
                        QStringLiteral("action=add&group=Event.E0.Actions&template=tcpaction&Event.E0.Actions.A.Name=Also&Event.E0.Actions.A.Server=T1"),
                        QStringLiteral("action=add&group=Event.{E5}.Actions&template=tcpaction&Event.{E5}.Actions.A.Name=Film&Event.{E5}.Actions.A.Server={T7}")}
        << QStringList {QStringLiteral("action=add&group=EventServers.TCP&template=tcp_config&EventServers.TCP.T.Name=NVR"),
                        QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Name=Bay"),
                        QStringLiteral("action=add&group=Event&template=event&Event.E.Name=Loading&Event.E.Window={M5}"),
                        QStringLiteral("action=add&group=Event.E0.Actions&template=tcpaction&Event.E0.Actions.A.Name=Also&Event.E0.Actions.A.Server=T1"),
                        QStringLiteral("action=add&group=Event.{E5}.Actions&template=tcpaction&Event.{E5}.Actions.A.Name=Film&Event.{E5}.Actions.A.Server={T7}")};
    // A move is an add there and a remove where it was, with or without prune.
    QTest::newRow("action moved to another event")
        << edited({{QStringLiteral("Event.E0.Actions.A0.Name=Tell"), QStringLiteral("Event.E3.Actions.A0.Name=Tell")},
                   {QStringLiteral("Event.E0.Actions.A0.Server=T4"), QStringLiteral("Event.E3.Actions.A0.Server=T4")}})
        << QStringList {QStringLiteral("changed Event.E0.Actions.A0>Event.E3.Actions.A0 moved")}
        << QStringList {QStringLiteral("action=remove&group=Event.E0.Actions.A0"),
                        QStringLiteral("action=add&group=Event.E3.Actions&template=tcpaction&Event.E3.Actions.A.Name=Tell&Event.E3.Actions.A.Server=T4")}
        << QStringList {QStringLiteral("action=remove&group=Event.E0.Actions.A0"),
                        QStringLiteral("action=add&group=Event.E3.Actions&template=tcpaction&Event.E3.Actions.A.Name=Tell&Event.E3.Actions.A.Server=T4")};
    // The reference names another window, Lot instead of Door, unlike the renumbered row where
    // token and window changed together. Both windows are on the camera already, so the token in
    // the update is known from the start.
    QTest::newRow("reference changed")
        << edited({{QStringLiteral("Event.E0.Window=M0"), QStringLiteral("Event.E0.Window=M2")}})
        << QStringList {QStringLiteral("changed Event.E0 Window:M0>M2")}
        << QStringList {QStringLiteral("action=update&Event.E0.Window=M2")}
        << QStringList {QStringLiteral("action=update&Event.E0.Window=M2")};
    // The same token names another server in the file: the one named Desk there.
    QTest::newRow("same token, other object")
        << edited({{QStringLiteral("EventServers.TCP.T1.Name=Recorder"), QStringLiteral("EventServers.TCP.T1.Name=Desk")},
                   {QStringLiteral("EventServers.TCP.T1.Address=rec.example"), QStringLiteral("EventServers.TCP.T1.Address=desk.example")},
                   {QStringLiteral("EventServers.TCP.T4.Name=Desk"), QStringLiteral("EventServers.TCP.T4.Name=Recorder")},
                   {QStringLiteral("EventServers.TCP.T4.Address=desk.example"), QStringLiteral("EventServers.TCP.T4.Address=rec.example")},
                   {QStringLiteral("Event.E0.Actions.A0.Server=T4"), QStringLiteral("Event.E0.Actions.A0.Server=T1")},
                   {QStringLiteral("Event.E3.Actions.A1.Server=T1"), QStringLiteral("Event.E3.Actions.A1.Server=T4")}})
        << QStringList() << QStringList() << QStringList();
    // Without names to go by, objects are paired by content, then by their best match.
    QStringList unnamed = Base;
    // Turns each Name line into a Left line and puts the captured digit back, so
    // "Motion.M2.Name=Lot" becomes "Motion.M2.Left=5". That line stands in the base already, hence
    // the removal of duplicates afterwards.
    unnamed.replaceInStrings(QRegularExpression(QStringLiteral("^Motion\\.M(\\d)\\.Name=.*")), QStringLiteral("Motion.M\\1.Left=5"));
    unnamed.removeDuplicates();
    QStringList unnamedFile = unnamed;
    unnamedFile.replaceInStrings(QStringLiteral("Motion.M2.Left=5"), QStringLiteral("Motion.M2.Left=6"));
    // differences() compares this tag to build a matching camera side without names. Renaming the
    // row means changing it there too, otherwise the file would be compared with the named base.
    QTest::newRow("unnamed windows") << unnamedFile << QStringList {QStringLiteral("changed Motion.M2 Left:5>6")}
                                     << QStringList {QStringLiteral("action=update&Motion.M2.Left=6")}
                                     << QStringList {QStringLiteral("action=update&Motion.M2.Left=6")};
    // Another name and nothing else alike: another window.
    QTest::newRow("repeated names")
        << edited({{QStringLiteral("Motion.M2.Name=Lot"), QStringLiteral("Motion.M2.Name=Door")},
                   {QStringLiteral("Motion.M2.Left=5"), QStringLiteral("Motion.M2.Left=7")}})
        << QStringList {QStringLiteral("removed Motion.M2"), QStringLiteral("added Motion.M2")}
        << QStringList {QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=7&Motion.M.Name=Door")}
        << QStringList {QStringLiteral("action=remove&group=Motion.M2"),
                        QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=7&Motion.M.Name=Door")};
}

void TstConfigDiff::differences()
{
    QFETCH(QStringList, file);
    QFETCH(QStringList, differences);
    QFETCH(QStringList, merged);
    QFETCH(QStringList, pruned);

    // The tables describe edits to the base, so the camera is the base unless a row needs
    // otherwise.
    QStringList cameraLines = Base;
    // This row's windows have no names, and the camera's must have none either or they would
    // differ in that too. The camera is derived from the file by undoing its single change, Left=6
    // back to 5, so exactly that difference is left.
    if (QTest::currentDataTag() == QLatin1String("unnamed windows")) {
        cameraLines = file;
        cameraLines.replaceInStrings(QStringLiteral("Motion.M2.Left=6"), QStringLiteral("Motion.M2.Left=5"));
    }
    const CameraConfiguration camera = configuration(cameraLines);
    const CameraConfiguration wanted = configuration(file);
    // Compares first what differs and then what is sent, so a failure shows whether the pairing or
    // the planning went astray.
    QCOMPARE(summary(ConfigDiff::compare(camera, wanted)), differences);
    QCOMPARE(plan(camera, wanted, false), merged);
    QCOMPARE(plan(camera, wanted, true), pruned);
    // Nothing differs from itself.
    QCOMPARE(summary(ConfigDiff::compare(wanted, wanted)), QStringList());
    // Prune is the stricter mode to ask here, since it also acts on what is missing from the file.
    QCOMPARE(plan(wanted, wanted, true), QStringList());
}

// Unlike differences_data(), each row writes out both sides in full, because the cases are about
// which object is paired with which. The plans are expected with their reasons.
void TstConfigDiff::pairing_data()
{
    // Parameter lines separated by spaces: no value here holds one.
    QTest::addColumn<QStringList>("cameraLines");
    QTest::addColumn<QStringList>("fileLines");
    QTest::addColumn<QStringList>("differences");
    QTest::addColumn<QStringList>("merged");
    QTest::addColumn<QStringList>("pruned");

    // The camera numbers what it adds: an object without a name is known by its content.
    QTest::newRow("unnamed server renumbered")
        << lines("EventServers.TCP.T0.Name= EventServers.TCP.T0.Address=a Event.E0.Name=On Event.E0.Actions.A0.Server=T0")
        << lines("EventServers.TCP.T2.Name= EventServers.TCP.T2.Address=a Event.E1.Name=On Event.E1.Actions.A3.Server=T2")
        << QStringList() << QStringList() << QStringList();
    // The camera's M1 and the file's M0 both have Left=2 and are the same window, and so are the
    // other two. The event names M1 on one side and M0 on the other, which is the same window
    // again, so the swap leaves nothing to do.
    QTest::newRow("two unnamed windows swapped")
        << lines("Motion.M0.Left=1 Motion.M1.Left=2 Event.E0.Name=On Event.E0.Window=M1")
        << lines("Motion.M0.Left=2 Motion.M1.Left=1 Event.E0.Name=On Event.E0.Window=M0")
        << QStringList() << QStringList() << QStringList();
    // A name that stands twice on each side pairs nothing by itself; content does.
    QTest::newRow("a name repeated on both sides, first on another token")
        << lines("Motion.M0.Name=Door Motion.M0.Left=0 Motion.M2.Name=Door Motion.M2.Left=5")
        << lines("Motion.M4.Name=Door Motion.M4.Left=5 Motion.M6.Name=Door Motion.M6.Left=0")
        << QStringList() << QStringList() << QStringList();
    // The camera's M0 shares Name and Left=0 with the file's M6, but only the Name with M4, so it
    // goes with M6; M2 goes with M4 by Left=5. The differences come in the camera's order, M0
    // first, while the updates follow the file's, where M4 stands first.
    QTest::newRow("a name repeated on both sides, best match")
        << lines("Motion.M0.Name=Door Motion.M0.Left=0 Motion.M0.Top=1 Motion.M2.Name=Door Motion.M2.Left=5 Motion.M2.Top=2")
        << lines("Motion.M4.Name=Door Motion.M4.Left=5 Motion.M4.Top=3 Motion.M6.Name=Door Motion.M6.Left=0 Motion.M6.Top=4")
        << QStringList {QStringLiteral("changed Motion.M0>Motion.M6 Top:1>4"), QStringLiteral("changed Motion.M2>Motion.M4 Top:2>3")}
        << QStringList {QStringLiteral("action=update&Motion.M2.Top=3"), QStringLiteral("action=update&Motion.M0.Top=4")}
        << QStringList {QStringLiteral("action=update&Motion.M2.Top=3"), QStringLiteral("action=update&Motion.M0.Top=4")};
    // An image source is a fixed channel: its token is what it is, whatever its name.
    QTest::newRow("image sources by token, not by name")
        << lines("Image.I0.Name=Gate Image.I1.Name=Yard") << lines("Image.I0.Name=Lobby Image.I1.Name=Gate")
        << QStringList {QStringLiteral("changed Image.I0 Name:Gate>Lobby"), QStringLiteral("changed Image.I1 Name:Yard>Gate")}
        << QStringList {QStringLiteral("action=update&Image.I0.Name=Lobby"), QStringLiteral("action=update&Image.I1.Name=Gate")}
        << QStringList {QStringLiteral("action=update&Image.I0.Name=Lobby"), QStringLiteral("action=update&Image.I1.Name=Gate")};
    // The parameter CGI cannot add a parameter to an object: it is re-created, and what
    // names it follows before the old one goes.
    QTest::newRow("a parameter the camera's window lacks")
        << lines("Motion.M0.Name=Door Motion.M0.Left=0 Event.E0.Name=On Event.E0.Window=M0")
        << lines("Motion.M3.Name=Door Motion.M3.Left=0 Motion.M3.Sensitivity=5 Event.E0.Name=On Event.E0.Window=M3")
        << QStringList {QStringLiteral("changed Motion.M0>Motion.M3 Sensitivity:(none)>5")}
        << QStringList {QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=0&Motion.M.Name=Door&Motion.M.Sensitivity=5 (the camera cannot add parameter Sensitivity to an existing motion window; added before Motion.M0 goes: Event.E0.Window names it until then)"),
                        QStringLiteral("action=update&Event.E0.Window={M3}"),
                        QStringLiteral("action=remove&group=Motion.M0 (the camera cannot add parameter Sensitivity to an existing motion window)")}
        << QStringList {QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=0&Motion.M.Name=Door&Motion.M.Sensitivity=5 (the camera cannot add parameter Sensitivity to an existing motion window; added before Motion.M0 goes: Event.E0.Window names it until then)"),
                        QStringLiteral("action=update&Event.E0.Window={M3}"),
                        QStringLiteral("action=remove&group=Motion.M0 (the camera cannot add parameter Sensitivity to an existing motion window)")};
    // Only with prune does a parameter only the camera holds go; an event takes its actions.
    QTest::newRow("a parameter only the camera's event holds")
        << lines("EventServers.TCP.T1.Name=Rec Event.E0.Name=Day Event.E0.Schedule=x Event.E0.Actions.A0.Name=Tell Event.E0.Actions.A0.Server=T1")
        << lines("EventServers.TCP.T1.Name=Rec Event.E0.Name=Day Event.E0.Actions.A0.Name=Tell Event.E0.Actions.A0.Server=T1")
        << QStringList {QStringLiteral("changed Event.E0 Schedule:x>(none)")}
        << QStringList()
        << QStringList {QStringLiteral("action=remove&group=Event.E0 (the camera cannot remove parameter Schedule from an existing event; removed first to make room for an add)"),
                        QStringLiteral("action=add&group=Event&template=event&Event.E.Name=Day (the camera cannot remove parameter Schedule from an existing event)"),
                        QStringLiteral("action=add&group=Event.{E0}.Actions&template=tcpaction&Event.{E0}.Actions.A.Name=Tell&Event.{E0}.Actions.A.Server=T1 (its event is re-created)")};
    // Merged, a re-created object keeps what only the camera holds: its own parameters,
    // the actions of an event, and what names it.
    QTest::newRow("merged, a re-created event keeps the camera's own")
        << lines("EventServers.TCP.T1.Name=Rec EventServers.TCP.T4.Name=Desk Event.E0.Name=Day Event.E0.Type=T "
                 "Event.E0.Actions.A0.Name=Tell Event.E0.Actions.A0.Server=T1 Event.E0.Actions.A1.Name=Extra Event.E0.Actions.A1.Server=T4")
        << lines("EventServers.TCP.T1.Name=Rec Event.E0.Name=Day Event.E0.Enabled=no Event.E0.Actions.A0.Name=Tell Event.E0.Actions.A0.Server=T1")
        << QStringList {QStringLiteral("removed EventServers.TCP.T4"), QStringLiteral("changed Event.E0 Enabled:(none)>no Type:T>(none)"),
                        QStringLiteral("removed Event.E0.Actions.A1")}
        << QStringList {QStringLiteral("action=remove&group=Event.E0 (the camera cannot add parameter Enabled to an existing event; removed first to make room for an add)"),
                        QStringLiteral("action=add&group=Event&template=event&Event.E.Enabled=no&Event.E.Name=Day&Event.E.Type=T (the camera cannot add parameter Enabled to an existing event)"),
                        QStringLiteral("action=add&group=Event.{E0}.Actions&template=tcpaction&Event.{E0}.Actions.A.Name=Tell&Event.{E0}.Actions.A.Server=T1 (its event is re-created)"),
                        QStringLiteral("action=add&group=Event.{E0}.Actions&template=tcpaction&Event.{E0}.Actions.A.Name=Extra&Event.{E0}.Actions.A.Server=T4 (only on the camera, its event is re-created)")}
        << QStringList {QStringLiteral("action=remove&group=Event.E0 (the camera cannot add parameter Enabled to an existing event; removed first to make room for an add)"),
                        QStringLiteral("action=add&group=Event&template=event&Event.E.Enabled=no&Event.E.Name=Day (the camera cannot add parameter Enabled to an existing event)"),
                        QStringLiteral("action=add&group=Event.{E0}.Actions&template=tcpaction&Event.{E0}.Actions.A.Name=Tell&Event.{E0}.Actions.A.Server=T1 (its event is re-created)"),
                        QStringLiteral("action=remove&group=EventServers.TCP.T4")};
    // The settings of a group are one object of it: updated where they stand, never added
    // or removed, not even with prune.
    QTest::newRow("settings of a group")
        << lines("Image.DateFormat=A Image.OwnTimeFormat=%T Image.I0.Rotation=0 Motion.Limit=3 Motion.M0.Name=Door")
        << lines("Image.DateFormat=B Image.OwnTimeFormat=%T Image.I0.Rotation=0 Motion.M0.Name=Door Event.Mode=x")
        << QStringList {QStringLiteral("changed Image DateFormat:A>B"), QStringLiteral("removed Motion"), QStringLiteral("added Event")}
        << QStringList {QStringLiteral("action=update&Image.DateFormat=B"), QStringLiteral("action=update&Event.Mode=x")}
        << QStringList {QStringLiteral("action=update&Image.DateFormat=B"), QStringLiteral("action=update&Event.Mode=x")};
    // The event is missing from the file, yet it names a window that has to be re-created. Merge
    // keeps the event, so the new window is added first, the event is pointed at it, and then the
    // old one goes. Prune removes the event, after which nothing names the old window and its
    // removal can come before the add.
    QTest::newRow("merged, an event only on the camera follows its re-created window")
        << lines("Motion.M0.Name=Door Motion.M0.Left=0 Event.E0.Name=Night Event.E0.Window=M0")
        << lines("Motion.M0.Name=Door Motion.M0.Left=0 Motion.M0.Top=1")
        << QStringList {QStringLiteral("changed Motion.M0 Top:(none)>1"), QStringLiteral("removed Event.E0")}
        << QStringList {QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=0&Motion.M.Name=Door&Motion.M.Top=1 (the camera cannot add parameter Top to an existing motion window; added before Motion.M0 goes: Event.E0.Window names it until then)"),
                        QStringLiteral("action=update&Event.E0.Window={M0} (the motion window it names is re-created)"),
                        QStringLiteral("action=remove&group=Motion.M0 (the camera cannot add parameter Top to an existing motion window)")}
        << QStringList {QStringLiteral("action=remove&group=Event.E0 (removed first to make room for an add)"),
                        QStringLiteral("action=remove&group=Motion.M0 (the camera cannot add parameter Top to an existing motion window; removed first to make room for an add)"),
                        QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=0&Motion.M.Name=Door&Motion.M.Top=1 (the camera cannot add parameter Top to an existing motion window)")};
}

void TstConfigDiff::pairing()
{
    QFETCH(QStringList, cameraLines);
    QFETCH(QStringList, fileLines);
    QFETCH(QStringList, differences);
    QFETCH(QStringList, merged);
    QFETCH(QStringList, pruned);

    // Both sides are built from the row, with no special case by tag as in differences().
    const CameraConfiguration camera = configuration(cameraLines);
    const CameraConfiguration wanted = configuration(fileLines);
    QCOMPARE(summary(ConfigDiff::compare(camera, wanted)), differences);
    // The reasons are part of the comparison, so a change to their wording in Plan has to be
    // carried into these tables as well.
    QCOMPARE(explainedPlan(camera, wanted, ApplyMode::Merge), merged);
    QCOMPARE(explainedPlan(camera, wanted, ApplyMode::Prune), pruned);
    // Pruned, the plan is empty exactly when nothing differs.
    QCOMPARE(pruned.isEmpty(), differences.isEmpty());
}

// Rows for the Replace mode, each with the one plan expected. The mode stands between the others:
// an object the file names loses what the file lacks, as with prune, while an object it does not
// name stays, as with merge.
void TstConfigDiff::replaced_data()
{
    QTest::addColumn<QStringList>("cameraLines");
    QTest::addColumn<QStringList>("fileLines");
    QTest::addColumn<QStringList>("replaced");

    // What the file does not name stays; what it names is as the file has it.
    QTest::newRow("objects of other names stay")
        << Base << lines("Motion.M0.Name=Door Motion.M0.Left=1") << QStringList {QStringLiteral("action=update&Motion.M0.Left=1")};
    // Record and Warn share neither name nor server, so they are two actions and not one renamed.
    // The action of event E0 stays, as do the windows and the server T1, because the file names
    // none of them.
    QTest::newRow("an event named keeps only the file's actions")
        << Base
        << lines("EventServers.TCP.T4.Name=Desk EventServers.TCP.T4.Address=desk.example Event.E3.Name=Night "
                 "Event.E3.Actions.A0.Name=Warn Event.E3.Actions.A0.Server=T4")
        << QStringList {QStringLiteral("action=remove&group=Event.E3.Actions.A1 (its event is named in the file, without this action; removed first to make room for an add)"),
                        QStringLiteral("action=add&group=Event.E3.Actions&template=tcpaction&Event.E3.Actions.A.Name=Warn&Event.E3.Actions.A.Server=T4")};
    // An action that moves out of an event the file does not name leaves it as merged.
    QTest::newRow("an action moved from an event not named")
        << Base
        << lines("EventServers.TCP.T1.Name=Recorder EventServers.TCP.T1.Address=rec.example Event.E6.Name=Dusk Event.E6.Type=x "
                 "Event.E6.Actions.A0.Name=Record Event.E6.Actions.A0.Server=T1")
        << QStringList {QStringLiteral("action=add&group=Event&template=event&Event.E.Name=Dusk&Event.E.Type=x"),
                        QStringLiteral("action=remove&group=Event.E3.Actions.A1 (removed first to make room for an add)"),
                        QStringLiteral("action=add&group=Event.{E6}.Actions&template=tcpaction&Event.{E6}.Actions.A.Name=Record&Event.{E6}.Actions.A.Server=T1")};
    // Both windows have a Top that the file does not mention, but only Door is in the file. Door
    // is re-created without it; Lot keeps its Top=4 and appears in no step. The event is not in
    // the file either and is still pointed at the new window, since the old one cannot go while it
    // is named.
    QTest::newRow("a parameter only the camera's window holds goes")
        << lines("Motion.M0.Name=Door Motion.M0.Left=0 Motion.M0.Top=1 Motion.M1.Name=Lot Motion.M1.Top=4 Event.E0.Name=On Event.E0.Window=M0")
        << lines("Motion.M3.Name=Door Motion.M3.Left=0")
        << QStringList {QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=0&Motion.M.Name=Door (the camera cannot remove parameter Top from an existing motion window; added before Motion.M0 goes: Event.E0.Window names it until then)"),
                        QStringLiteral("action=update&Event.E0.Window={M3} (the motion window it names is re-created)"),
                        QStringLiteral("action=remove&group=Motion.M0 (the camera cannot remove parameter Top from an existing motion window)")};
    // The file names one Door: the camera's other Door goes, and what names it follows.
    QTest::newRow("a duplicate window")
        << lines("Motion.M0.Name=Door Motion.M0.Left=0 Motion.M1.Name=Door Motion.M1.Left=5 Motion.M2.Name=Lot "
                 "Event.E0.Name=Night Event.E0.Window=M1")
        << lines("Motion.M3.Name=Door Motion.M3.Left=0")
        << QStringList {QStringLiteral("action=update&Event.E0.Window=M0 (the motion window it names is removed as a duplicate of the file's)"),
                        QStringLiteral("action=remove&group=Motion.M1 (a further motion window of a Name the file holds)")};
    // Here the file has the name twice and the camera once, so nothing on the camera is surplus.
    // The camera's window is paired with the file's M3 and updated to Left=0 and Top=1, and M4 is
    // added as a second Door.
    QTest::newRow("a duplicate window, the file's one added")
        << lines("Motion.M1.Name=Door Motion.M1.Left=5 Motion.M1.Top=2 Event.E0.Name=Night Event.E0.Window=M1")
        << lines("Motion.M3.Name=Door Motion.M3.Left=0 Motion.M3.Top=1 Motion.M4.Name=Door Motion.M4.Left=9 Motion.M4.Top=9")
        << QStringList {QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=9&Motion.M.Name=Door&Motion.M.Top=9"),
                        QStringLiteral("action=update&Motion.M1.Left=0&Motion.M1.Top=1")};
    // A duplicate event goes with its actions.
    QTest::newRow("a duplicate event")
        << lines("EventServers.TCP.T1.Name=Rec Event.E0.Name=Day Event.E0.Actions.A0.Name=Tell Event.E0.Actions.A0.Server=T1 "
                 "Event.E2.Name=Day Event.E2.Type=x Event.E2.Actions.A0.Name=Film Event.E2.Actions.A0.Server=T1")
        << lines("EventServers.TCP.T1.Name=Rec Event.E0.Name=Day Event.E0.Actions.A0.Name=Tell Event.E0.Actions.A0.Server=T1")
        << QStringList {QStringLiteral("action=remove&group=Event.E2 (a further event of a Name the file holds)")};
    // Unnamed objects pair by their match; what is left has no Name to be a duplicate of.
    QTest::newRow("unnamed windows: the first paired, the other stays")
        << lines("Motion.M0.Left=1 Motion.M1.Left=2") << lines("Motion.M4.Left=3")
        << QStringList {QStringLiteral("action=update&Motion.M0.Left=3")};
    // The settings of the group are no object of a Name: a duplicate is the file's window's.
    QTest::newRow("a duplicate window beside group settings of its Name")
        << lines("Motion.Name=X Motion.M0.Name=X Motion.M0.Left=1 Motion.M1.Name=X Motion.M1.Left=2 "
                 "Event.E1.Name=Off Event.E1.Window=M1")
        << lines("Motion.Name=X Motion.M4.Name=X Motion.M4.Left=1")
        << QStringList {QStringLiteral("action=update&Event.E1.Window=M0 (the motion window it names is removed as a duplicate of the file's)"),
                        QStringLiteral("action=remove&group=Motion.M1 (a further motion window of a Name the file holds)")};
}

// Replaced: each object the file names as the file has it, the others as they are; a
// camera that holds the file plans nothing, whatever else it holds.
void TstConfigDiff::replaced()
{
    QFETCH(QStringList, cameraLines);
    QFETCH(QStringList, fileLines);
    QFETCH(QStringList, replaced);

    // Built once and used for both the Replace plan and the Merge plan below, so the two are
    // compared on the same pair of configurations.
    const CameraConfiguration camera = configuration(cameraLines);
    const CameraConfiguration wanted = configuration(fileLines);
    QCOMPARE(explainedPlan(camera, wanted, ApplyMode::Replace), replaced);
    // Holding the file against itself must plan nothing in this mode either.
    QCOMPARE(explainedPlan(wanted, wanted, ApplyMode::Replace), QStringList());
    // Never more than prune removes, never less than merge sends.
    const Plan merged(camera, wanted, ApplyMode::Merge);
    // Each step of the merge plan must turn up in the expected replace plan. The entries there
    // carry their reason in brackets, so the bare query can equal only one without a reason; merge
    // steps that have a reason are passed over, which covers placeholder steps as well.
    for (int i = 0; i < merged.size(); ++i)
        QVERIFY2(replaced.contains(merged.shownQuery(i).remove(QStringLiteral("/axis-cgi/admin/param.cgi?")))
                     || !merged.reason(i).isEmpty(),
                 qPrintable(merged.shownQuery(i)));
}

// The token the camera gives an added object is where what depends on it goes; what
// depends on an object whose add named no token is not sent.
void TstConfigDiff::limits_data()
{
    // The limits are given the way the camera lists them, as parameter lines of its Properties
    // group, and a row may put "root." in front. An empty refusal means the plan is expected to go
    // through; otherwise it is the exact text of the refusal.
    QTest::addColumn<QStringList>("cameraLines");
    QTest::addColumn<QStringList>("fileLines");
    QTest::addColumn<QString>("limits"); // the camera's Properties lines, spaces between
    QTest::addColumn<QStringList>("pruned");
    QTest::addColumn<QString>("refusal");

    // The camera of several rows. Its second window has the name B and Left=1, so a file window C
    // with Left=2 resembles it in nothing: the plan has to remove one and add the other and cannot
    // turn it into an update.
    const QStringList two = lines("Motion.M0.Name=A Motion.M1.Name=B Motion.M1.Left=1");
    // At the limit, a removal makes room before the add.
    QTest::newRow("at the limit, replaced window")
        << two << lines("Motion.M0.Name=A Motion.M5.Name=C Motion.M5.Left=2") << QStringLiteral("Properties.Motion.MaxNbrOfWindows=2")
        << QStringList {QStringLiteral("action=remove&group=Motion.M1 (removed first to make room for an add)"),
                        QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=2&Motion.M.Name=C")}
        << QString();
    // Below it, an add still goes first: nothing is gone before its replacement is there.
    QTest::newRow("room to spare")
        << two << lines("Motion.M0.Name=A Motion.M5.Name=C Motion.M5.Left=2") << QStringLiteral("root.Properties.Motion.MaxNbrOfWindows=3")
        << QStringList {QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Left=2&Motion.M.Name=C"),
                        QStringLiteral("action=remove&group=Motion.M1")}
        << QString();
    // Both camera windows are in the file, so prune frees no place: two windows and one add make
    // three against a limit of two. No order of the steps helps, and the whole plan is refused
    // instead of being sent up to the limit.
    QTest::newRow("a file beyond the limit")
        << two << lines("Motion.M0.Name=A Motion.M1.Name=B Motion.M1.Left=1 Motion.M2.Name=C") << QStringLiteral("Properties.Motion.MaxNbrOfWindows=2")
        << QStringList()
        << QStringLiteral("the camera holds at most 2 motion windows (Properties.Motion.MaxNbrOfWindows), and this plan would leave 3 on it");
    // Actions count over every event; an event's removal takes its actions along.
    QTest::newRow("actions of a removed event make room")
        << lines("Event.E0.Name=Old Event.E0.Actions.A0.Name=x Event.E1.Name=Keep")
        << lines("Event.E1.Name=Keep Event.E1.Actions.A0.Name=y")
        << QStringLiteral("Properties.Event.MaxNbrOfActions=1 Properties.Event.MaxNbrOfEvents=2")
        << QStringList {QStringLiteral("action=remove&group=Event.E0 (removed first to make room for an add)"),
                        QStringLiteral("action=add&group=Event.E1.Actions&template=tcpaction&Event.E1.Actions.A.Name=y")}
        << QString();
    // A re-created window that an event names must be there before the old one goes.
    QTest::newRow("a reference holds the removal back")
        << lines("Motion.M0.Name=A Motion.M0.Left=1 Event.E0.Name=On Event.E0.Window=M0")
        << lines("Motion.M0.Name=A Event.E0.Name=On Event.E0.Window=M0")
        << QStringLiteral("Properties.Motion.MaxNbrOfWindows=1")
        << QStringList()
        << QStringLiteral("the camera holds at most 1 motion windows (Properties.Motion.MaxNbrOfWindows), and this plan needs 2 at "
                          "once: Motion.M0 goes: Event.E0.Window names it until then");
    // A limit the camera lists in a form that is no count is no limit.
    QTest::newRow("no count")
        << two << lines("Motion.M0.Name=A Motion.M1.Name=B Motion.M1.Left=1 Motion.M2.Name=C") << QStringLiteral("Properties.Motion.MaxNbrOfWindows=many")
        << QStringList {QStringLiteral("action=add&group=Motion&template=motion&Motion.M.Name=C")} << QString();
}

void TstConfigDiff::limits()
{
    QFETCH(QStringList, cameraLines);
    QFETCH(QStringList, fileLines);
    QFETCH(QString, limits);
    QFETCH(QStringList, pruned);
    QFETCH(QString, refusal);

    // Not const like elsewhere, because the limits are written into the camera's configuration
    // after its objects are parsed. The file has none: what counts is how much the camera can
    // hold.
    CameraConfiguration camera = configuration(cameraLines);
    GroupListing::parseLimits(limits.split(QLatin1Char(' ')), &camera);
    // The refusal is settled when the plan is made, before a request is sent or a reply given, so
    // it is asked for right away.
    const Plan applyPlan(camera, configuration(fileLines), ApplyMode::Prune);
    QCOMPARE(applyPlan.refusal(), refusal);
    // A refused plan is not shown: nothing of it goes out.
    if (refusal.isEmpty())
        QCOMPARE(explainedPlan(camera, configuration(fileLines), ApplyMode::Prune), pruned);
}

// Feeds replies in by hand to see what a later step makes of them. The file adds a server and an
// action that sends to it, so the second request cannot be complete before the first is answered.
void TstConfigDiff::replies()
{
    const CameraConfiguration camera = configuration(Base);
    // The lowest free tokens: nothing to fill.
    const CameraConfiguration wanted = configuration(Base + QStringList {QStringLiteral("EventServers.TCP.T0.Name=NVR"),
                                                                         QStringLiteral("Event.E0.Actions.A1.Server=T0")});
    // Not const: each reply changes what the plan knows about the tokens.
    Plan applyPlan(camera, wanted, ApplyMode::Merge);
    // The server's add and the action's add, in that order. The camera has T1 and T4 and, in E0,
    // A0, so T0 and A1 are the lowest free tokens and no placeholder step comes on top.
    QCOMPARE(applyPlan.size(), 2);
    // The camera answers with T2 although the file calls the server T0. The action's request must
    // then name T2, the token that is valid on the camera; T0 would name nothing there.
    applyPlan.replied(0, "T2 OK\n", QString());
    QCOMPARE(applyPlan.query(1), QStringLiteral("/axis-cgi/admin/param.cgi?action=add&group=Event.E0.Actions&template=tcpaction"
                                                "&Event.E0.Actions.A.Server=T2"));

    // A fresh plan, since the first one has a token for the server by now.
    Plan refused(camera, wanted, ApplyMode::Merge);
    // This reply names no token and comes with an error text, so there is no server for the action
    // to send to.
    refused.replied(0, "# Request failed: no\n", QStringLiteral("camera refused the request"));
    QString why;
    // An empty query is the sign that the step cannot be sent. The reason names the server by T0,
    // its token in the file, as it has no other.
    QCOMPARE(refused.query(1, &why), QString());
    QVERIFY2(why.contains(QLatin1String("T0")), qPrintable(why));
}

// Each row gives the two sides, how the simulated camera numbers, the objects expected at the end
// with their tokens, and how many placeholder requests it may take to get there.
void TstConfigDiff::keepsTokens_data()
{
    QTest::addColumn<QStringList>("cameraLines"); // empty: a restore onto a reset camera
    QTest::addColumn<QStringList>("fileLines");
    QTest::addColumn<int>("counter");             // the camera's numbering, see Numbering; -2: merged
    QTest::addColumn<QStringList>("objects");
    QTest::addColumn<int>("placeholders");

    // Leaves gaps in each kind that can be added: windows 0, 2 and 10, servers 1 and 4, events 0
    // and 3, actions 0 and 2. A camera that gives out the lowest free index would close them, and
    // M10 would come back as M2.
    const QStringList gapped = lines(
        "Motion.M0.Name=Door Motion.M2.Name=Lot Motion.M10.Name=Gate EventServers.TCP.T1.Name=Rec EventServers.TCP.T4.Name=Desk "
        "Event.E0.Name=Day Event.E0.Actions.A0.Name=Tell Event.E0.Actions.A2.Name=Film Event.E3.Name=Night");
    // The order of this list is free, as keepsTokens() sorts both lists before it compares them.
    const QStringList restored = {
        "Event.E0.Actions.A0 Name=Tell", "Event.E0.Actions.A2 Name=Film", "Event.E0 Name=Day", "Event.E3 Name=Night",
        "EventServers.TCP.T1 Name=Rec", "EventServers.TCP.T4 Name=Desk", "Motion.M0 Name=Door", "Motion.M10 Name=Gate",
        "Motion.M2 Name=Lot"};
    // M1, M3-M9; T0, T2, T3; E1, E2; A1: each added and removed.
    QTest::newRow("restore, gaps of every kind") << QStringList() << gapped << -1 << restored << 2 * 14;
    // The first add tells that the camera counts on: no placeholder after it, and the one
    // added goes again.
    QTest::newRow("restore onto a camera that counts on")
        << QStringList() << gapped << 20
        << QStringList {"Event.E26.Actions.A28 Name=Tell", "Event.E26.Actions.A29 Name=Film", "Event.E26 Name=Day",
                        "Event.E27 Name=Night", "EventServers.TCP.T21 Name=Rec", "EventServers.TCP.T22 Name=Desk",
                        "Motion.M23 Name=Door", "Motion.M24 Name=Lot", "Motion.M25 Name=Gate"}
        << 2;
    // M66 would need M1 to M65 filled first, 65 placeholders and one more than the bound allows.
    // The plan then sends none, and the windows take the camera's numbers M1 and M2, including
    // M67, which stands right after the gap.
    QTest::newRow("restore, a gap beyond the bound")
        << QStringList() << lines("Motion.M0.Name=Door Motion.M66.Name=Far Motion.M67.Name=Farther") << -1
        << QStringList {"Motion.M0 Name=Door", "Motion.M1 Name=Far", "Motion.M2 Name=Farther"} << 0;
    // The longest gap still filled: M0 to M63 are 64 windows, each added and removed again, after
    // which the next add receives M64.
    QTest::newRow("restore, a gap at the bound")
        << QStringList() << lines("Motion.M64.Name=Far") << -1 << QStringList {"Motion.M64 Name=Far"} << 2 * 64;
    // An apply keeps the tokens of what it adds; the camera's own objects hold theirs.
    QTest::newRow("apply, between the camera's objects")
        << lines("Motion.M0.Name=Door Motion.M2.Name=Lot Event.E0.Name=Day Event.E0.Actions.A1.Name=Tell")
        << lines("Motion.M0.Name=Door Motion.M2.Name=Lot Motion.M4.Name=Gate Event.E0.Name=Day Event.E0.Actions.A1.Name=Tell "
                 "Event.E0.Actions.A3.Name=Film")
        << -1
        << QStringList {"Event.E0.Actions.A3 Name=Film", "Motion.M4 Name=Gate"} << 2 * 4;
    // The removal that makes room for the add goes first and frees the token.
    QTest::newRow("apply, the token freed by a removal first")
        << lines("Motion.M0.Name=Door Motion.M1.Name=Old Motion.M1.Left=1")
        << lines("Motion.M0.Name=Door Motion.M1.Name=New Motion.M1.Left=2") << -1
        << QStringList {"Motion.M1 Name=New"} << 0;
    // Merged, the camera's other object stays and holds the token: renumbered.
    QTest::newRow("apply, the token still taken")
        << lines("Motion.M0.Name=Door Motion.M1.Name=Old Motion.M1.Left=1")
        << lines("Motion.M0.Name=Door Motion.M1.Name=New Motion.M1.Left=2") << -2
        << QStringList {"Motion.M2 Name=New"} << 0;
}

// A restore or an apply gives each object its own token where the camera's numbering
// lets it, and otherwise the camera's, with no placeholder left behind.
void TstConfigDiff::keepsTokens()
{
    QFETCH(QStringList, cameraLines);
    QFETCH(QStringList, fileLines);
    QFETCH(int, counter);
    QFETCH(QStringList, objects);
    QFETCH(int, placeholders);

    // For an empty list of camera lines the camera becomes a configuration without objects. The
    // plan is then made by Plan::restore() from the file alone, and the loop below has nothing to
    // mark as taken.
    const CameraConfiguration wanted = configuration(fileLines);
    const CameraConfiguration camera = configuration(cameraLines);
    // A counter of -2: merged, the camera's numbering as ever.
    Plan plan = cameraLines.isEmpty() ? Plan::restore(wanted)
                                      : Plan(camera, wanted, counter == -2 ? ApplyMode::Merge : ApplyMode::Prune);
    // The counter column has two meanings, the numbering and the mode. The value -2 has chosen
    // merge by now and is raised to -1, the value for the lowest free index; 20 passes through as
    // the start of a running count.
    Numbering numbering;
    numbering.next = std::max(counter, -1);
    // Marks the indices of the camera's own objects as taken, otherwise the first add would get 0
    // although M0 is there. With M0 and M2 held and M4 wanted, M1 and M3 need placeholders; with
    // A1 held and A3 wanted, A0 and A2 do, which makes four adds and four removals.
    for (const CameraObject &object : camera.objects) {
        // Image sources are fixed channels that a plan does not add, so they need no numbering.
        // The key must be exactly the group that an add names: "Event.E0.Actions" for an action,
        // put together from its event's token, and the kind's own group for the rest.
        if (object.kind != Kind::Image)
            numbering.held[object.kind == Kind::Action ? QLatin1String("Event.") + object.eventToken + QLatin1String(".Actions")
                                                       : QLatin1String(objectKind(object.kind).changeGroup)]
                .insert(object.token.mid(1).toInt());
    }
    // The count comes back through a pointer, as the return value is taken by the objects. The
    // plan and the numbering are both changed by the call and cannot be used for a second run.
    int sentPlaceholders = 0;
    QStringList result = sent(plan, numbering, &sentPlaceholders);
    // Expected objects are written in whatever order reads best, so both lists are sorted and the
    // comparison is one of content.
    result.sort();
    objects.sort();
    QCOMPARE(result, objects);
    QCOMPARE(sentPlaceholders, placeholders);
    // A placeholder is known by its name on the camera, so none of the objects that remain may
    // bear it. This holds for the camera that counts on as well, where the one placeholder already
    // added has to be removed again.
    for (const QString &object : std::as_const(result))
        QVERIFY2(!object.contains(Plan::placeholderName()), qPrintable(object));
}

// What the camera gives every new object, learned from an add, is no difference where the
// file lacks it and no reason to re-create; where the file sets it, it is applied.
void TstConfigDiff::cameraDefaults()
{
    // Starts with nothing learned. The checks below run the same comparison without and with what
    // it learns, so that the effect is its alone.
    CameraDefaults defaults;
    // The first list is what an add set, the second what the new object turned out to have. What
    // is in the second and not in the first must come from the camera: Left and Name cancel out,
    // Sensitivity is left.
    defaults.learn(Kind::Motion, {QStringLiteral("Name"), QStringLiteral("Left")},
                   {QStringLiteral("Left"), QStringLiteral("Name"), QStringLiteral("Sensitivity")});
    QCOMPARE(defaults.parameters[int(Kind::Motion)], QSet<QString> {QStringLiteral("Sensitivity")});
    // Kept apart by kind: what a new window comes with says nothing about a new event.
    QVERIFY(!defaults.has(Kind::Event, QStringLiteral("Sensitivity")));

    // The two configurations differ in Sensitivity alone, the parameter just learned, so each
    // result below turns on it.
    const CameraConfiguration camera = configuration(lines("Motion.M0.Name=Door Motion.M0.Left=1 Motion.M0.Sensitivity=90"));
    const CameraConfiguration lean = configuration(lines("Motion.M0.Name=Door Motion.M0.Left=1"));
    // Without the defaults, the missing parameter is a difference like any other, and pruning has
    // to re-create the window to be rid of it. On a camera that sets it on each new window this
    // would come up again at the next apply.
    QCOMPARE(summary(ConfigDiff::compare(camera, lean)), QStringList {QStringLiteral("changed Motion.M0 Sensitivity:90>(none)")});
    QCOMPARE(Plan(camera, lean, ApplyMode::Prune).size(), 2); // re-created: added anew, the old one removed
    // With the defaults passed, the same pair shows no difference and neither prune nor replace
    // has a step to send.
    QCOMPARE(summary(ConfigDiff::compare(camera, lean, &defaults)), QStringList());
    QCOMPARE(Plan(camera, lean, ApplyMode::Prune, &defaults).size(), 0);
    QCOMPARE(Plan(camera, lean, ApplyMode::Replace, &defaults).size(), 0);
    // A file that does not lack it still differs, the other way round too.
    const CameraConfiguration set = configuration(lines("Motion.M0.Name=Door Motion.M0.Left=1 Motion.M0.Sensitivity=50"));
    // The defaults excuse a parameter that the file lacks, not a value that it sets. Here the file
    // asks for 50 where the camera has 90, so the difference stands.
    QCOMPARE(summary(ConfigDiff::compare(camera, set, &defaults)), QStringList {QStringLiteral("changed Motion.M0 Sensitivity:90>50")});
    const Plan update(camera, set, ApplyMode::Prune, &defaults);
    // The window has the parameter already, so changing it is a single update in place and no
    // re-creation.
    QCOMPARE(update.size(), 1);
    QCOMPARE(update.shownQuery(0), QStringLiteral("/axis-cgi/admin/param.cgi?action=update&Motion.M0.Sensitivity=50"));
    // With the sides exchanged it is the camera that lacks the parameter and the file that sets
    // it. That stays a difference, because the file asks for a value.
    QCOMPARE(summary(ConfigDiff::compare(lean, camera, &defaults)), QStringList {QStringLiteral("changed Motion.M0 Sensitivity:(none)>90")});
}

// A difference is a value: a changed copy leaves the original alone, and a host reads it
// through its properties as well as its accessors.
void TstConfigDiff::differencesAreValues()
{
    // One edited reference gives one object difference with one parameter in it, small enough to
    // check field by field.
    const CameraConfiguration camera = configuration(Base);
    const CameraConfiguration wanted = configuration(edited({{QStringLiteral("Event.E0.Window=M0"), QStringLiteral("Event.E0.Window=M2")}}));
    const QList<ObjectDifference> differences = ConfigDiff::compare(camera, wanted);
    // Checked before the first element is taken, which on an empty list would not be valid. The
    // same goes for the parameters two lines on.
    QCOMPARE(differences.size(), 1);
    const ObjectDifference original = differences.first();
    QCOMPARE(original.parameters().size(), 1);
    // A parameter that refers to an object also describes that object in words, with kind, token
    // and name. The bare value M0 says little to a reader once the two sides number their windows
    // differently.
    QCOMPARE(original.parameters().first().beforeRefers(), QStringLiteral("Motion M0 \"Door\""));

    // Equal at first, then changed in its name and in its parameters, to see that neither change
    // reaches the original.
    ObjectDifference copy = original;
    QCOMPARE(copy, original);
    // The accessor hands out a list of its own, so changing an element of it has no effect on the
    // copy until setParameters() puts the list back.
    QList<ParameterDifference> parameters = copy.parameters();
    parameters.first().setAfterValue(QStringLiteral("M9"));
    parameters.first().setHasBefore(false);
    copy.setParameters(parameters);
    copy.setName(QStringLiteral("Other"));
    QVERIFY(copy != original);
    QCOMPARE(original.name(), QStringLiteral("Day"));
    // The value and the flag changed above are both unchanged in the original, and so is the
    // element in the list it was taken from.
    QCOMPARE(original.parameters().first().afterValue(), QStringLiteral("M2"));
    QVERIFY(original.parameters().first().hasBefore());
    QCOMPARE(differences.first(), original);

    // Reads a property by name from a type that is no QObject. The gadget goes in as an untyped
    // pointer, so the caller has to pass the meta-object of the very same type. An unknown name
    // gives an invalid QVariant instead of a lookup at index -1.
    auto property = [](const QMetaObject &meta, const void *gadget, const char *name) {
        const int index = meta.indexOfProperty(name);
        return index < 0 ? QVariant() : meta.property(index).readOnGadget(gadget);
    };
    const QMetaObject &objectMeta = ObjectDifference::staticMetaObject;
    // The value comes out of the QVariant as the enumeration itself and not as a number, so the
    // type must be known to the meta-type system.
    QCOMPARE(property(objectMeta, &original, "change").value<ObjectDifference::Change>(), ObjectDifference::Changed);
    QCOMPARE(property(objectMeta, &original, "kind").toString(), QStringLiteral("Event"));
    QCOMPARE(property(objectMeta, &original, "beforePath").toString(), QStringLiteral("Event.E0"));
    QCOMPARE(property(objectMeta, &original, "moved").toBool(), false);
    // The nested list passes through a QVariant too, and comes out equal to what the accessor
    // returns. That requires the element type to be readable by a host on its own, which the
    // checks on its first entry go on to show.
    const auto listed = property(objectMeta, &original, "parameters").value<QList<ParameterDifference>>();
    QCOMPARE(listed, original.parameters());
    const ParameterDifference window = listed.first();
    const QMetaObject &parameterMeta = ParameterDifference::staticMetaObject;
    QCOMPARE(property(parameterMeta, &window, "path").toString(), QStringLiteral("Window"));
    QCOMPARE(property(parameterMeta, &window, "afterRefers").toString(), QStringLiteral("Motion M2 \"Lot\""));
    QCOMPARE(property(parameterMeta, &window, "hasAfter").toBool(), true);
}

// Supplies a main() with a QCoreApplication, so the test runs without a display. The class with
// Q_OBJECT is defined in a source file and not in a header, which is why the generated .moc file
// has to be included after it.
QTEST_GUILESS_MAIN(TstConfigDiff)

#include "tst_configdiff.moc"
