#include "configdiff_p.h"
#include "plan_p.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <functional>

#include "paramcgi_p.h"
#include "request_p.h"

namespace Kestrune {

namespace {

const Kind AllKinds[KindCount] = {Kind::Image, Kind::Motion, Kind::EventServer, Kind::Event, Kind::Action};

// A configuration with its objects by kind and token, found at once through the list's own
// index: it may hold many thousands of objects, and every action's event and every
// reference is looked up. Actions are found through their event, never by token alone.
class Indexed
{
public:
    explicit Indexed(const CameraConfiguration &configuration)
        : objects(configuration.objects)
        , m_configuration(configuration)
    {
    }
    int indexOf(Kind kind, const QString &token) const
    {
        return kind == Kind::Action ? -1 : m_configuration.indexOf(kind, token);
    }

    const ObjectList &objects;

private:
    const CameraConfiguration &m_configuration;
};

// The event an action belongs to, as an index in its configuration, or -1.
int eventOf(const Indexed &configuration, const CameraObject &action)
{
    return configuration.indexOf(Kind::Event, action.eventToken);
}

int eventOf(const Indexed &configuration, int action)
{
    return configuration.indexOf(Kind::Event, configuration.objects.eventTokenAt(action));
}

// "Motion M10 \"Gate\"", "Action E1.A0 \"Record\"".
QString describe(const Indexed &configuration, int index)
{
    const CameraObject &object = configuration.objects.at(index);
    QString text = QLatin1String(objectKind(object.kind).element) + QLatin1Char(' ');
    if (object.kind == Kind::Action)
        text += object.eventToken + QLatin1Char('.');
    text += object.token;
    if (!object.name().isEmpty())
        text += QLatin1String(" \"") + object.name() + QLatin1Char('"');
    return text;
}

// The object a reference parameter names, or -1 when the parameter is no reference.
int referredIndex(const Indexed &configuration, const CameraObject &object, const QString &path)
{
    const auto reference = object.references.constFind(path);
    if (reference == object.references.constEnd())
        return -1;
    return configuration.indexOf(*reference, object.parameters.value(path));
}

// Whether parameter @p path holds the same on both sides: a reference when it names the
// paired object, whatever its token; any other value when it is the same text.
bool sameParameter(const Indexed &before, const CameraObject &b, const Indexed &after,
                   const CameraObject &a, const Matching &matching, const QString &path)
{
    // A secret whose value one side does not know is no difference: nothing can tell.
    if (b.unknown.contains(path) || a.unknown.contains(path))
        return true;
    const auto inBefore = b.parameters.constFind(path);
    const auto inAfter = a.parameters.constFind(path);
    if (inBefore == b.parameters.constEnd() || inAfter == a.parameters.constEnd())
        return false;
    const bool referenceBefore = b.references.contains(path);
    const bool referenceAfter = a.references.contains(path);
    if (referenceBefore != referenceAfter)
        return false;
    if (!referenceBefore)
        return *inBefore == *inAfter;
    const int target = referredIndex(before, b, path);
    return target >= 0 && matching.toAfter.at(target) >= 0 && matching.toAfter.at(target) == referredIndex(after, a, path);
}

} // namespace

namespace {

// Beyond this many candidate pairs of one kind, objects that are left are paired in
// order rather than by their best match: the comparison grows with the product.
constexpr qint64 BestMatchLimit = 250000;

// How many parameters hold the same on both sides (see sameParameter()).
int sharedParameters(const Indexed &before, const CameraObject &b, const Indexed &after, const CameraObject &a,
                     const Matching &matching)
{
    int shared = 0;
    for (auto it = b.parameters.constBegin(); it != b.parameters.constEnd(); ++it) {
        if (sameParameter(before, b, after, a, matching, it.key()))
            ++shared;
    }
    return shared;
}

// The whole content of an object, references by the object they name in @p after, so
// that two objects with the same text hold the same. @p isBefore: the object is of
// @p before, whose references name the pair of their target (or nothing that pairs).
QString contentKey(const Indexed &configuration, int index, const Matching &matching, bool isBefore)
{
    const CameraObject &object = configuration.objects.at(index);
    auto inAfter = [&](int target) {
        if (!isBefore)
            return QString::number(target);
        const int paired = target < 0 ? -1 : matching.toAfter.at(target);
        return paired < 0 ? QLatin1String("b") + QString::number(target) : QString::number(paired);
    };
    QString key;
    if (object.kind == Kind::Action)
        key = inAfter(eventOf(configuration, object)) + QLatin1Char('\n');
    for (auto it = object.parameters.constBegin(); it != object.parameters.constEnd(); ++it) {
        key += it.key();
        if (object.references.contains(it.key()))
            key += QLatin1String("\x01") + inAfter(referredIndex(configuration, object, it.key()));
        else
            key += QLatin1Char('=') + it.value();
        key += QLatin1Char('\n');
    }
    return key;
}

void pair(Matching *matching, int b, int a)
{
    matching->toAfter[b] = a;
    matching->toBefore[a] = b;
}

// Pairs the objects left in @p left (before) and @p right (after), each in its side's
// order, by the whole of their content, then by the most parameters held alike.
void pairLeftovers(const Indexed &before, const Indexed &after, const QVector<int> &left, const QVector<int> &right,
                   Matching *matching)
{
    if (left.isEmpty() || right.isEmpty())
        return;
    QHash<QString, QVector<int>> byContent;
    for (const int a : right)
        byContent[contentKey(after, a, *matching, false)].append(a);
    for (const int b : left) {
        const auto it = byContent.find(contentKey(before, b, *matching, true));
        if (it == byContent.end() || it->isEmpty())
            continue;
        pair(matching, b, it->takeFirst());
    }

    QVector<int> restLeft;
    QVector<int> restRight;
    for (const int b : left) {
        if (matching->toAfter.at(b) < 0)
            restLeft.append(b);
    }
    for (const int a : right) {
        if (matching->toBefore.at(a) < 0)
            restRight.append(a);
    }
    if (restLeft.isEmpty() || restRight.isEmpty())
        return;
    if (qint64(restLeft.size()) * restRight.size() > BestMatchLimit) {
        for (int i = 0; i < std::min(restLeft.size(), restRight.size()); ++i)
            pair(matching, restLeft.at(i), restRight.at(i));
        return;
    }
    struct Candidate {
        int shared;
        int b;
        int a;
    };
    QVector<Candidate> candidates;
    for (const int b : std::as_const(restLeft)) {
        for (const int a : std::as_const(restRight)) {
            const CameraObject &x = before.objects.at(b);
            const CameraObject &y = after.objects.at(a);
            const int shared = sharedParameters(before, x, after, y, *matching);
            // Objects of other names are one renamed object only when the rest is mostly
            // alike: three quarters of the other parameters at least.
            if (x.name() != y.name()) {
                const qsizetype others = std::max(x.parameters.size(), y.parameters.size()) - 1;
                if (4 * qsizetype(shared) < 3 * others)
                    continue;
            }
            candidates.append({shared, b, a});
        }
    }
    // The most alike first; of equals, the first on the camera, then in the file.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &x, const Candidate &y) {
        if (x.shared != y.shared)
            return x.shared > y.shared;
        if (x.b != y.b)
            return x.b < y.b;
        return x.a < y.a;
    });
    for (const Candidate &candidate : std::as_const(candidates)) {
        if (matching->toAfter.at(candidate.b) < 0 && matching->toBefore.at(candidate.a) < 0)
            pair(matching, candidate.b, candidate.a);
    }
}

Matching matchIndexed(const Indexed &before, const Indexed &after)
{
    Matching matching;
    matching.toAfter.fill(-1, before.objects.size());
    matching.toBefore.fill(-1, after.objects.size());

    // Names that stand once on a side: name to index; a repeated name maps to -1.
    auto uniqueNames = [](const Indexed &configuration, Kind kind) {
        QHash<QString, int> names;
        for (int i = 0; i < configuration.objects.size(); ++i) {
            if (configuration.objects.kindAt(i) != kind || configuration.objects.groupSettingsAt(i))
                continue;
            const QString name = configuration.objects.nameAt(i);
            if (name.isEmpty())
                continue;
            const auto it = names.find(name);
            if (it == names.end())
                names.insert(name, i);
            else
                *it = -1;
        }
        return names;
    };

    // Kinds in file order: what is referred to is paired before what refers to it, and
    // events before the actions that belong to them.
    for (const Kind kind : AllKinds) {
        // The group's own settings are one object on each side.
        for (int b = 0; b < before.objects.size(); ++b) {
            if (before.objects.kindAt(b) != kind || !before.objects.groupSettingsAt(b))
                continue;
            for (int a = 0; a < after.objects.size(); ++a) {
                if (after.objects.kindAt(a) == kind && after.objects.groupSettingsAt(a)) {
                    pair(&matching, b, a);
                    break;
                }
            }
        }
        // An image source is a fixed channel: its token is its identity.
        if (kind == Kind::Image) {
            for (int b = 0; b < before.objects.size(); ++b) {
                if (before.objects.kindAt(b) != Kind::Image || before.objects.groupSettingsAt(b))
                    continue;
                const int a = after.indexOf(Kind::Image, before.objects.tokenAt(b));
                if (a >= 0 && !after.objects.groupSettingsAt(a))
                    pair(&matching, b, a);
            }
            continue;
        }

        // Every other object is numbered by the camera that adds it: a Name that stands
        // once on each side, then content.
        const QHash<QString, int> beforeNames = uniqueNames(before, kind);
        const QHash<QString, int> afterNames = uniqueNames(after, kind);
        for (auto it = beforeNames.constBegin(); it != beforeNames.constEnd(); ++it) {
            const int a = afterNames.value(it.key(), -1);
            if (*it >= 0 && a >= 0)
                pair(&matching, *it, a);
        }

        // What is left, in groups that may pair: an action only within the pair of its event.
        QMap<int, QVector<int>> left;
        QMap<int, QVector<int>> right;
        for (int b = 0; b < before.objects.size(); ++b) {
            if (before.objects.kindAt(b) != kind || before.objects.groupSettingsAt(b) || matching.toAfter.at(b) >= 0)
                continue;
            int group = 0;
            if (kind == Kind::Action) {
                const int event = eventOf(before, b);
                group = event < 0 ? -1 : matching.toAfter.at(event);
                if (group < 0)
                    continue;
            }
            left[group].append(b);
        }
        for (int a = 0; a < after.objects.size(); ++a) {
            if (after.objects.kindAt(a) != kind || after.objects.groupSettingsAt(a) || matching.toBefore.at(a) >= 0)
                continue;
            right[kind == Kind::Action ? eventOf(after, a) : 0].append(a);
        }
        for (auto it = left.constBegin(); it != left.constEnd(); ++it)
            pairLeftovers(before, after, *it, right.value(it.key()), &matching);
    }
    return matching;
}

// Whether the paired action @p beforeIndex stands in another event than its pair.
bool moved(const Indexed &before, const Indexed &after, const Matching &matching, int beforeIndex)
{
    const int a = matching.toAfter.at(beforeIndex);
    if (before.objects.kindAt(beforeIndex) != Kind::Action || a < 0)
        return false;
    const int beforeEvent = eventOf(before, beforeIndex);
    return beforeEvent < 0 || matching.toAfter.at(beforeEvent) != eventOf(after, a);
}

} // namespace

Matching Matching::match(const CameraConfiguration &before, const CameraConfiguration &after)
{
    return matchIndexed(Indexed(before), Indexed(after));
}

namespace ConfigDiff {

QList<ObjectDifference> compare(const CameraConfiguration &beforeConfiguration, const CameraConfiguration &afterConfiguration,
                                const CameraDefaults *defaults)
{
    const Indexed before(beforeConfiguration);
    const Indexed after(afterConfiguration);
    const Matching matching = matchIndexed(before, after);
    QList<ObjectDifference> differences;

    auto parameter = [](const QString &path) {
        ParameterDifference difference;
        difference.setPath(path);
        return difference;
    };
    auto whole = [&](const Indexed &configuration, int index, bool isBefore) {
        const CameraObject &object = configuration.objects.at(index);
        ObjectDifference difference;
        difference.setChange(isBefore ? ObjectDifference::Removed : ObjectDifference::Added);
        difference.setKind(QLatin1String(objectKind(object.kind).element));
        if (isBefore)
            difference.setBeforePath(object.path());
        else
            difference.setAfterPath(object.path());
        difference.setName(object.name());
        QList<ParameterDifference> parameters;
        // Sized once: a large file only on one side makes one of these per object.
        parameters.reserve(object.parameters.size());
        for (auto it = object.parameters.constBegin(); it != object.parameters.constEnd(); ++it) {
            ParameterDifference p = parameter(it.key());
            const int target = referredIndex(configuration, object, it.key());
            if (isBefore) {
                p.setBeforeValue(*it);
                p.setHasAfter(false);
                p.setBeforeRefers(target >= 0 ? describe(configuration, target) : QString());
            } else {
                p.setAfterValue(*it);
                p.setHasBefore(false);
                p.setAfterRefers(target >= 0 ? describe(configuration, target) : QString());
            }
            parameters.append(p);
        }
        difference.setParameters(parameters);
        return difference;
    };

    for (const Kind kind : AllKinds) {
        for (int b = 0; b < before.objects.size(); ++b) {
            const CameraObject &object = before.objects.at(b);
            if (object.kind != kind)
                continue;
            const int a = matching.toAfter.at(b);
            if (a < 0) {
                differences.append(whole(before, b, true));
                continue;
            }
            const CameraObject &wanted = after.objects.at(a);
            ObjectDifference difference;
            difference.setKind(QLatin1String(objectKind(kind).element));
            difference.setBeforePath(object.path());
            difference.setAfterPath(wanted.path());
            difference.setName(wanted.name().isEmpty() ? object.name() : wanted.name());
            if (moved(before, after, matching, b)) {
                difference.setMoved(true);
                const int from = eventOf(before, object);
                const int to = eventOf(after, wanted);
                difference.setMovedFrom(from >= 0 ? describe(before, from) : QLatin1String("Event ") + object.eventToken);
                difference.setMovedTo(to >= 0 ? describe(after, to) : QLatin1String("Event ") + wanted.eventToken);
            }
            QList<ParameterDifference> parameters;
            QStringList paths = object.parameters.keys();
            for (auto it = wanted.parameters.constBegin(); it != wanted.parameters.constEnd(); ++it) {
                if (!object.parameters.contains(it.key()))
                    paths.append(it.key());
            }
            std::sort(paths.begin(), paths.end());
            for (const QString &path : std::as_const(paths)) {
                if (sameParameter(before, object, after, wanted, matching, path))
                    continue;
                // What the camera gives every new object is the camera's, not the file's.
                if (defaults && defaults->has(kind, path) && !wanted.parameters.contains(path))
                    continue;
                ParameterDifference p = parameter(path);
                p.setHasBefore(object.parameters.contains(path));
                p.setHasAfter(wanted.parameters.contains(path));
                p.setBeforeValue(object.parameters.value(path));
                p.setAfterValue(wanted.parameters.value(path));
                const int from = referredIndex(before, object, path);
                const int to = referredIndex(after, wanted, path);
                p.setBeforeRefers(from >= 0 ? describe(before, from) : QString());
                p.setAfterRefers(to >= 0 ? describe(after, to) : QString());
                parameters.append(p);
            }
            difference.setParameters(parameters);
            if (difference.isMoved() || !parameters.isEmpty())
                differences.append(difference);
        }
        for (int a = 0; a < after.objects.size(); ++a) {
            if (after.objects.kindAt(a) == kind && matching.toBefore.at(a) < 0)
                differences.append(whole(after, a, false));
        }
    }
    return differences;
}

} // namespace ConfigDiff

Plan::Plan(const CameraConfiguration &cameraConfiguration, const CameraConfiguration &fileConfiguration, ApplyMode mode,
           const CameraDefaults *defaults)
    : m_restore(fileConfiguration)
{
    const Indexed camera(cameraConfiguration);
    const Indexed file(fileConfiguration);
    const Matching matching = matchIndexed(camera, file);
    auto isMoved = [&](int a) {
        const int b = matching.toBefore.at(a);
        return b >= 0 && moved(camera, file, matching, b);
    };

    // The parameter CGI sets only parameters an object holds and removes only whole
    // objects: a paired object that lacks a wanted parameter, or (unless merged) holds one
    // the file does not, is removed and added anew. An event takes its actions along.
    QHash<int, QString> recreated; // file index: why
    for (const Kind kind : AllKinds) {
        if (kind == Kind::Image)
            continue;
        for (int a = 0; a < file.objects.size(); ++a) {
            const int b = matching.toBefore.at(a);
            if (file.objects.kindAt(a) != kind || file.objects.groupSettingsAt(a) || b < 0 || isMoved(a))
                continue;
            const CameraObject &wanted = file.objects.at(a);
            const CameraObject &object = camera.objects.at(b);
            if (kind == Kind::Action && recreated.contains(eventOf(file, wanted))) {
                recreated.insert(a, QStringLiteral("its event is re-created"));
                continue;
            }
            // A secret only unknown on the camera is held there: an update keeps it.
            for (auto it = wanted.parameters.constBegin(); it != wanted.parameters.constEnd(); ++it) {
                if (!object.parameters.contains(it.key()) && !object.unknown.contains(it.key())) {
                    recreated.insert(a, QStringLiteral("the camera cannot add parameter %1 to an existing %2")
                                            .arg(it.key(), QLatin1String(objectKind(kind).noun)));
                    break;
                }
            }
            if (mode == ApplyMode::Merge || recreated.contains(a))
                continue;
            for (auto it = object.parameters.constBegin(); it != object.parameters.constEnd(); ++it) {
                // A new object would get the camera's default again: no reason.
                if (!wanted.parameters.contains(it.key()) && !wanted.unknown.contains(it.key())
                    && !(defaults && defaults->has(kind, it.key()))) {
                    recreated.insert(a, QStringLiteral("the camera cannot remove parameter %1 from an existing %2")
                                            .arg(it.key(), QLatin1String(objectKind(kind).noun)));
                    break;
                }
            }
        }
    }
    // The settings of a group are updated where they stand, as an image source is.
    auto isAdded = [&](int a) {
        return !file.objects.groupSettingsAt(a) && (matching.toBefore.at(a) < 0 || isMoved(a) || recreated.contains(a));
    };

    // Replaced: the camera's further objects of a kind and Name the file holds are
    // duplicates of the file's object of that Name, which takes their place.
    QHash<int, int> duplicateOf; // camera index: file index
    if (mode == ApplyMode::Replace) {
        QHash<QString, int> named; // kind and Name: the first such object in the file
        for (int a = 0; a < file.objects.size(); ++a) {
            const CameraObject &object = file.objects.at(a);
            const QString key = QString::number(int(object.kind)) + object.name();
            if (!object.isFixed() && object.kind != Kind::Action && !object.name().isEmpty() && !named.contains(key))
                named.insert(key, a);
        }
        for (int b = 0; b < camera.objects.size(); ++b) {
            const CameraObject &object = camera.objects.at(b);
            const int a = named.value(QString::number(int(object.kind)) + object.name(), -1);
            if (matching.toAfter.at(b) < 0 && a >= 0 && !object.groupSettings && !object.name().isEmpty())
                duplicateOf.insert(b, a);
        }
    }
    // Whether camera object @p b, which the file does not hold, is removed by itself.
    auto unpairedGoes = [&](int b) {
        if (camera.objects.groupSettingsAt(b))
            return false;
        if (mode != ApplyMode::Replace)
            return mode == ApplyMode::Prune;
        if (camera.objects.kindAt(b) != Kind::Action)
            return duplicateOf.contains(b);
        // An event the file names holds exactly the file's actions.
        const int event = eventOf(camera, b);
        return event >= 0 && matching.toAfter.at(event) >= 0;
    };
    // Whether camera object @p b is removed, by itself or with its event.
    auto goesAway = [&](int b) {
        const int a = matching.toAfter.at(b);
        if (a < 0 ? unpairedGoes(b) : (isMoved(a) || recreated.contains(a)))
            return true;
        if (camera.objects.kindAt(b) != Kind::Action)
            return false;
        const int event = eventOf(camera, b);
        const int eventPair = event < 0 ? -1 : matching.toAfter.at(event);
        return event >= 0 && (eventPair < 0 ? unpairedGoes(event) : recreated.contains(eventPair));
    };
    // Whether the camera's reference @p path of @p b names an object that is re-created.
    auto namesRecreated = [&](int b, const QString &path) {
        const int target = referredIndex(camera, camera.objects.at(b), path);
        return target >= 0 && matching.toAfter.at(target) >= 0 && recreated.contains(matching.toAfter.at(target));
    };

    // The restore adds from a copy of the file. Merged, a re-created object keeps
    // what only the camera's object holds, and an event that is re-created takes the
    // actions only the camera holds along.
    CameraConfiguration wantedCopy = fileConfiguration;
    QVector<std::pair<int, QString>> existingCopies; // index in the copy: token on the camera
    int nextToken = 0;
    for (const CameraObject &object : fileConfiguration.objects)
        nextToken = std::max(nextToken, object.token.mid(1).toInt() + 1);
    // A camera object in the copy under a token of its own, standing where it stands.
    QHash<int, QString> copied; // camera index: token in the copy
    auto copyOf = [&](int b, const QString &eventToken, bool stays) {
        const CameraObject &object = camera.objects.at(b);
        CameraObject copy = object;
        copy.token = QLatin1Char(objectKind(object.kind).tokenLetter) + QString::number(nextToken++);
        copy.eventToken = eventToken;
        copy.references.clear();
        for (auto it = object.references.constBegin(); it != object.references.constEnd(); ++it) {
            const int target = referredIndex(camera, object, it.key());
            const int targetPair = target < 0 ? -1 : matching.toAfter.at(target);
            if (targetPair >= 0) {
                copy.parameters.insert(it.key(), file.objects.tokenAt(targetPair));
                copy.references.insert(it.key(), *it);
            } else if (target >= 0 && !goesAway(target)) {
                if (!copied.contains(target)) {
                    copied.insert(target, QString());
                    const QString token = QLatin1Char(objectKind(*it).tokenLetter) + QString::number(nextToken++);
                    CameraObject standing = camera.objects.at(target);
                    standing.token = token;
                    standing.references.clear();
                    wantedCopy.objects.append(standing);
                    existingCopies.append({int(wantedCopy.objects.size()) - 1, camera.objects.tokenAt(target)});
                    copied[target] = token;
                }
                copy.parameters.insert(it.key(), copied.value(target));
                copy.references.insert(it.key(), *it);
            }
        }
        wantedCopy.objects.append(copy);
        if (stays)
            existingCopies.append({int(wantedCopy.objects.size()) - 1, object.token});
        return int(wantedCopy.objects.size()) - 1;
    };
    // A re-created object takes along the camera's own value of a secret the file does not
    // know: the camera listed it, so it is not lost.
    for (auto it = recreated.constBegin(); it != recreated.constEnd(); ++it) {
        const CameraObject &object = camera.objects.at(matching.toBefore.at(it.key()));
        CameraObject &copy = wantedCopy.objects[it.key()];
        const QStringList unknown = copy.unknown;
        for (const QString &path : unknown) {
            const auto held = object.parameters.constFind(path);
            if (held != object.parameters.constEnd()) {
                copy.unknown.removeAll(path);
                copy.parameters.insert(path, *held);
            }
        }
    }
    QVector<int> carried; // indices in the copy of camera actions added to a re-created event
    if (mode == ApplyMode::Merge) {
        for (auto it = recreated.constBegin(); it != recreated.constEnd(); ++it) {
            const CameraObject &object = camera.objects.at(matching.toBefore.at(it.key()));
            CameraObject &copy = wantedCopy.objects[it.key()];
            for (auto p = object.parameters.constBegin(); p != object.parameters.constEnd(); ++p) {
                if (!copy.parameters.contains(p.key()) && !object.references.contains(p.key()))
                    copy.parameters.insert(p.key(), p.value());
            }
        }
        for (int b = 0; b < camera.objects.size(); ++b) {
            if (camera.objects.kindAt(b) != Kind::Action || matching.toAfter.at(b) >= 0)
                continue;
            const int event = eventOf(camera, b);
            const int eventPair = event < 0 ? -1 : matching.toAfter.at(event);
            if (eventPair >= 0 && recreated.contains(eventPair))
                carried.append(copyOf(b, file.objects.tokenAt(eventPair), false));
        }
    }
    m_restore = Restore(wantedCopy);
    for (const auto &[index, token] : std::as_const(existingCopies))
        m_restore.existing(index, token);

    // What stays on the camera is where what refers to it, or belongs to it, goes.
    for (int a = 0; a < file.objects.size(); ++a) {
        if (!isAdded(a) && matching.toBefore.at(a) >= 0)
            m_restore.existing(a, camera.objects.tokenAt(matching.toBefore.at(a)));
    }
    // The parameters of file object @p a that the camera's object does not hold as they
    // are, or that name an object that is re-created.
    auto changedKeys = [&](int a) {
        const CameraObject &wanted = file.objects.at(a);
        const int b = matching.toBefore.at(a);
        const CameraObject standing = b < 0 ? CameraObject() : camera.objects.at(b);
        QStringList keys;
        for (auto it = wanted.parameters.constBegin(); it != wanted.parameters.constEnd(); ++it) {
            if (b < 0 || !sameParameter(camera, standing, file, wanted, matching, it.key())
                || (wanted.references.contains(it.key()) && namesRecreated(b, it.key())))
                keys.append(it.key());
        }
        return keys;
    };

    // Image sources and the settings of a group cannot be added or removed: only their
    // settings change.
    for (int a = 0; a < file.objects.size(); ++a) {
        if (!file.objects.at(a).isFixed())
            continue;
        const int b = matching.toBefore.at(a);
        const QStringList keys = changedKeys(a);
        if (!keys.isEmpty())
            m_steps.append({Change::Update, a, b >= 0 ? camera.objects.pathAt(b) : file.objects.pathAt(a), keys, QString()});
    }

    // Adds first, what others refer to before what refers to it, so that no reference
    // on the camera ever names a removed object; removals last.
    for (const Kind kind : ReplayOrder) {
        if (kind == Kind::Image)
            continue;
        for (int a = 0; a < file.objects.size(); ++a) {
            if (file.objects.kindAt(a) == kind && isAdded(a))
                m_steps.append({Change::Add, a, QString(), {}, recreated.value(a)});
        }
        if (kind == Kind::Action) {
            for (const int copy : std::as_const(carried))
                m_steps.append({Change::Add, copy, QString(), {}, QStringLiteral("only on the camera, its event is re-created")});
        }
    }
    for (const Kind kind : ReplayOrder) {
        if (kind == Kind::Image)
            continue;
        for (int a = 0; a < file.objects.size(); ++a) {
            if (file.objects.kindAt(a) != kind || file.objects.groupSettingsAt(a) || isAdded(a))
                continue;
            const QStringList keys = changedKeys(a);
            if (!keys.isEmpty())
                m_steps.append({Change::Update, a, camera.objects.pathAt(matching.toBefore.at(a)), keys, QString()});
        }
        // What stays on the camera, and names an object that is re-created or a duplicate
        // that goes, follows it.
        for (int b = 0; b < camera.objects.size(); ++b) {
            if (camera.objects.kindAt(b) != kind || !camera.objects.hasReferencesAt(b) || goesAway(b))
                continue;
            const CameraObject &object = camera.objects.at(b);
            const int a = matching.toAfter.at(b);
            for (auto it = object.references.constBegin(); it != object.references.constEnd(); ++it) {
                if (a >= 0 && file.objects.at(a).parameters.contains(it.key()))
                    continue;
                const int named = referredIndex(camera, object, it.key());
                if (namesRecreated(b, it.key())) {
                    m_steps.append({Change::Retarget, matching.toAfter.at(named), object.path(), {it.key()},
                                    QStringLiteral("the %1 it names is re-created").arg(QLatin1String(objectKind(*it).noun))});
                } else if (duplicateOf.contains(named)) {
                    m_steps.append({Change::Retarget, duplicateOf.value(named), object.path(), {it.key()},
                                    QStringLiteral("the %1 it names is removed as a duplicate of the file's")
                                        .arg(QLatin1String(objectKind(*it).noun))});
                }
            }
        }
    }

    // Removals, what belongs to an object before the object; an event's actions go with it.
    const Kind removalOrder[] = {Kind::Action, Kind::Event, Kind::Motion, Kind::EventServer};
    for (const Kind kind : removalOrder) {
        for (int b = 0; b < camera.objects.size(); ++b) {
            if (camera.objects.kindAt(b) != kind || !goesAway(b))
                continue;
            if (kind == Kind::Action) {
                const int event = eventOf(camera, b);
                if (event >= 0 && goesAway(event))
                    continue;
            }
            const int a = matching.toAfter.at(b);
            QString reason = a >= 0 ? recreated.value(a) : QString();
            if (a < 0 && mode == ApplyMode::Replace) {
                reason = kind == Kind::Action
                    ? QStringLiteral("its event is named in the file, without this action")
                    : QStringLiteral("a further %1 of a Name the file holds").arg(QLatin1String(objectKind(kind).noun));
            }
            m_steps.append({Change::Remove, -1, camera.objects.pathAt(b), {}, reason});
        }
    }
    fitWithin(cameraConfiguration);
    // The file's objects ask for their tokens; the camera's objects carried along do not.
    if (m_refusal.isEmpty())
        keepTokens(&cameraConfiguration, int(fileConfiguration.objects.size()));
}

void Plan::fitWithin(const CameraConfiguration &cameraConfiguration)
{
    const Indexed camera(cameraConfiguration);
    const qsizetype n = m_steps.size();
    QHash<QString, int> byPath; // a camera object's path: its index
    QHash<QString, int> actionsOf; // an event's token: how many actions it holds
    std::array<int, KindCount> count{};
    for (int b = 0; b < camera.objects.size(); ++b) {
        if (camera.objects.groupSettingsAt(b))
            continue;
        const Kind kind = camera.objects.kindAt(b);
        byPath.insert(camera.objects.pathAt(b), b);
        ++count[int(kind)];
        if (kind == Kind::Action)
            ++actionsOf[camera.objects.eventTokenAt(b)];
    }

    // What each step does to the number of objects of each kind; an event's actions go with it.
    QVector<std::array<int, KindCount>> effects(n);
    QHash<QString, int> removalOf; // a camera object's path: the step that removes it
    QHash<QString, QVector<int>> updatesOf; // a camera object's path: the steps that set its parameters
    std::array<int, KindCount> after = count;
    for (int i = 0; i < n; ++i) {
        const Step &step = m_steps.at(i);
        std::array<int, KindCount> &effect = effects[i];
        effect.fill(0);
        if (step.change == Change::Add) {
            ++effect[int(m_restore.configuration().objects.kindAt(step.fileIndex))];
        } else if (step.change == Change::Remove) {
            removalOf.insert(step.cameraPath, i);
            const int b = byPath.value(step.cameraPath, -1);
            if (b >= 0) {
                const Kind kind = camera.objects.kindAt(b);
                --effect[int(kind)];
                if (kind == Kind::Event)
                    effect[int(Kind::Action)] -= actionsOf.value(camera.objects.tokenAt(b));
            }
        } else {
            updatesOf[step.cameraPath].append(i);
        }
        for (int k = 0; k < KindCount; ++k)
            after[k] += effect[k];
    }

    std::array<int, KindCount> capacity{};
    for (int k = 0; k < KindCount; ++k) {
        const Kind kind = Kind(k);
        const int limit = cameraConfiguration.limits.value(kind, -1);
        capacity[k] = limit >= 0 ? limit : std::max(count[k], after[k]);
        if (limit >= 0 && after[k] > limit) {
            m_refusal = QStringLiteral("the camera holds at most %1 %2 (%3), and this plan would leave %4 on it")
                            .arg(limit)
                            .arg(QLatin1String(kindName(kind).label), QLatin1String(limitProperty(kind)))
                            .arg(after[k]);
            return;
        }
    }

    // A removal waits for what names its object on the camera: that goes first, or is set
    // to name another object first.
    QVector<QVector<int>> waitsFor(n);
    QVector<QString> heldBy(n); // why a removal waits for more than other removals
    for (int c = 0; c < camera.objects.size(); ++c) {
        if (!camera.objects.hasReferencesAt(c))
            continue;
        const CameraObject &object = camera.objects.at(c);
        for (auto it = object.references.constBegin(); it != object.references.constEnd(); ++it) {
            const int target = referredIndex(camera, object, it.key());
            const int removal = target < 0 ? -1 : removalOf.value(camera.objects.pathAt(target), -1);
            if (removal < 0)
                continue;
            int gone = removalOf.value(object.path(), -1);
            if (gone < 0 && object.kind == Kind::Action)
                gone = removalOf.value(QLatin1String("Event.") + object.eventToken, -1);
            if (gone >= 0)
                waitsFor[removal].append(gone);
            for (const int update : updatesOf.value(object.path())) {
                if (m_steps.at(update).keys.contains(it.key())) {
                    waitsFor[removal].append(update);
                    if (heldBy[removal].isEmpty())
                        heldBy[removal] = QStringLiteral("%1 goes: %2.%3 names it until then")
                                              .arg(camera.objects.at(target).path(), object.path(), it.key());
                }
            }
        }
    }

    QVector<bool> done(n, false);
    QVector<int> order;
    order.reserve(n);
    auto take = [&](int i) {
        done[i] = true;
        order.append(i);
        for (int k = 0; k < KindCount; ++k)
            count[k] += effects.at(i)[k];
    };
    // Removal @p i with the removals it waits for, or false when it waits for another step.
    std::function<bool(int, QVector<int> *)> withWaits = [&](int i, QVector<int> *chain) {
        if (done.at(i) || chain->contains(i))
            return true;
        if (m_steps.at(i).change != Change::Remove)
            return false;
        chain->append(i);
        for (const int other : waitsFor.at(i)) {
            if (!withWaits(other, chain))
                return false;
        }
        return true;
    };
    for (int i = 0; i < n; ++i) {
        if (done.at(i))
            continue;
        if (m_steps.at(i).change == Change::Add) {
            const int k = int(m_restore.configuration().objects.kindAt(m_steps.at(i).fileIndex));
            QString held;
            for (int r = i + 1; r < n && count[k] + 1 > capacity[k]; ++r) {
                if (done.at(r) || m_steps.at(r).change != Change::Remove || effects.at(r)[k] >= 0)
                    continue;
                QVector<int> chain;
                if (!withWaits(r, &chain)) {
                    if (held.isEmpty())
                        held = heldBy.at(r);
                    continue;
                }
                std::sort(chain.begin(), chain.end());
                for (const int removal : std::as_const(chain)) {
                    Step &step = m_steps[removal];
                    step.reason = step.reason.isEmpty() ? QStringLiteral("removed first to make room for an add")
                                                        : step.reason + QLatin1String("; removed first to make room for an add");
                    take(removal);
                }
            }
            if (count[k] + 1 > capacity[k]) {
                const Kind kind = Kind(k);
                const QString why = held.isEmpty() ? QStringLiteral("nothing of its kind can go before it") : held;
                if (cameraConfiguration.limits.contains(kind)) {
                    m_refusal = QStringLiteral("the camera holds at most %1 %2 (%3), and this plan needs %4 at once: %5")
                                    .arg(capacity[k])
                                    .arg(QLatin1String(kindName(kind).label), QLatin1String(limitProperty(kind)))
                                    .arg(count[k] + 1)
                                    .arg(why);
                    return;
                }
                Step &step = m_steps[i];
                const QString first = QStringLiteral("added before ") + why;
                step.reason = step.reason.isEmpty() ? first : step.reason + QLatin1String("; ") + first;
            }
        }
        take(i);
    }
    QVector<Step> ordered;
    ordered.reserve(n);
    for (const int i : std::as_const(order))
        ordered.append(m_steps.at(i));
    m_steps = std::move(ordered);
}

} // namespace Kestrune
