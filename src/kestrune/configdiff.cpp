#include "configdiff_p.h"

#include <QHash>
#include <QUrl>

#include <algorithm>

#include "request_p.h"

namespace Kestrune {

namespace {

const Kind AllKinds[KindCount] = {Kind::Image, Kind::Motion, Kind::EventServer, Kind::Event, Kind::Action};

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A configuration with its objects by kind and token, found at once: it may hold many
// thousands of objects, and every action's event and every reference is looked up.
class Indexed
{
public:
    explicit Indexed(const CameraConfiguration &configuration)
        : objects(configuration.objects)
    {
        for (int i = 0; i < objects.size(); ++i) {
            if (objects.at(i).kind != Kind::Action)
                m_indices.insert(key(objects.at(i).kind, objects.at(i).token), i);
        }
    }
    int indexOf(Kind kind, const QString &token) const { return m_indices.value(key(kind, token), -1); }

    const QVector<CameraObject> &objects;

private:
    static QString key(Kind kind, const QString &token) { return QString::number(int(kind)) + token; }
    QHash<QString, int> m_indices;
};

// The event an action belongs to, as an index in its configuration, or -1.
int eventOf(const Indexed &configuration, const CameraObject &action)
{
    return configuration.indexOf(Kind::Event, action.eventToken);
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

Matching matchIndexed(const Indexed &before, const Indexed &after)
{
    Matching matching;
    matching.toAfter.fill(-1, before.objects.size());
    matching.toBefore.fill(-1, after.objects.size());

    // Names that stand once on a side: name to index; a repeated name maps to -1.
    auto uniqueNames = [](const Indexed &configuration, Kind kind) {
        QHash<QString, int> names;
        for (int i = 0; i < configuration.objects.size(); ++i) {
            const CameraObject &object = configuration.objects.at(i);
            if (object.kind != kind || object.name().isEmpty())
                continue;
            const auto it = names.find(object.name());
            if (it == names.end())
                names.insert(object.name(), i);
            else
                *it = -1;
        }
        return names;
    };

    // Kinds in file order: events are paired before the actions that belong to them.
    for (const Kind kind : AllKinds) {
        const QHash<QString, int> beforeNames = uniqueNames(before, kind);
        const QHash<QString, int> afterNames = uniqueNames(after, kind);
        for (auto it = beforeNames.constBegin(); it != beforeNames.constEnd(); ++it) {
            const int a = afterNames.value(it.key(), -1);
            if (*it >= 0 && a >= 0) {
                matching.toAfter[*it] = a;
                matching.toBefore[a] = *it;
            }
        }

        // What is left, by token; an action within the pair of its event.
        auto tokenKey = [kind](const CameraObject &object, int event) {
            return kind == Kind::Action ? object.token + QLatin1Char('/') + QString::number(event) : object.token;
        };
        QHash<QString, int> afterTokens;
        for (int a = 0; a < after.objects.size(); ++a) {
            const CameraObject &object = after.objects.at(a);
            if (object.kind == kind && matching.toBefore.at(a) < 0)
                afterTokens.insert(tokenKey(object, kind == Kind::Action ? eventOf(after, object) : -1), a);
        }
        for (int b = 0; b < before.objects.size(); ++b) {
            const CameraObject &object = before.objects.at(b);
            if (object.kind != kind || matching.toAfter.at(b) >= 0)
                continue;
            int event = -1;
            if (kind == Kind::Action) {
                const int beforeEvent = eventOf(before, object);
                event = beforeEvent < 0 ? -1 : matching.toAfter.at(beforeEvent);
                if (event < 0)
                    continue;
            }
            const auto it = afterTokens.constFind(tokenKey(object, event));
            if (it == afterTokens.constEnd())
                continue;
            const int a = *it;
            afterTokens.erase(it);
            matching.toAfter[b] = a;
            matching.toBefore[a] = b;
        }
    }
    return matching;
}

// Whether the paired action @p beforeIndex stands in another event than its pair.
bool moved(const Indexed &before, const Indexed &after, const Matching &matching, int beforeIndex)
{
    const CameraObject &b = before.objects.at(beforeIndex);
    const int a = matching.toAfter.at(beforeIndex);
    if (b.kind != Kind::Action || a < 0)
        return false;
    const int beforeEvent = eventOf(before, b);
    return beforeEvent < 0 || matching.toAfter.at(beforeEvent) != eventOf(after, after.objects.at(a));
}

} // namespace

Matching Matching::match(const CameraConfiguration &before, const CameraConfiguration &after)
{
    return matchIndexed(Indexed(before), Indexed(after));
}

namespace ConfigDiff {

QList<ObjectDifference> compare(const CameraConfiguration &beforeConfiguration, const CameraConfiguration &afterConfiguration)
{
    const Indexed before(beforeConfiguration);
    const Indexed after(afterConfiguration);
    const Matching matching = matchIndexed(before, after);
    QList<ObjectDifference> differences;

    auto parameter = [](const QString &path) {
        ParameterDifference difference;
        difference.path = path;
        return difference;
    };
    auto whole = [&](const Indexed &configuration, int index, bool isBefore) {
        const CameraObject &object = configuration.objects.at(index);
        ObjectDifference difference;
        difference.change = isBefore ? ObjectDifference::Removed : ObjectDifference::Added;
        difference.kind = QLatin1String(objectKind(object.kind).element);
        (isBefore ? difference.before : difference.after) = object.path();
        difference.name = object.name();
        for (auto it = object.parameters.constBegin(); it != object.parameters.constEnd(); ++it) {
            ParameterDifference p = parameter(it.key());
            const int target = referredIndex(configuration, object, it.key());
            if (isBefore) {
                p.before = *it;
                p.hasAfter = false;
                p.beforeRefers = target >= 0 ? describe(configuration, target) : QString();
            } else {
                p.after = *it;
                p.hasBefore = false;
                p.afterRefers = target >= 0 ? describe(configuration, target) : QString();
            }
            difference.parameters.append(p);
        }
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
            difference.kind = QLatin1String(objectKind(kind).element);
            difference.before = object.path();
            difference.after = wanted.path();
            difference.name = wanted.name().isEmpty() ? object.name() : wanted.name();
            if (moved(before, after, matching, b)) {
                difference.moved = true;
                const int from = eventOf(before, object);
                const int to = eventOf(after, wanted);
                difference.movedFrom = from >= 0 ? describe(before, from) : QLatin1String("Event ") + object.eventToken;
                difference.movedTo = to >= 0 ? describe(after, to) : QLatin1String("Event ") + wanted.eventToken;
            }
            QStringList paths = object.parameters.keys();
            for (auto it = wanted.parameters.constBegin(); it != wanted.parameters.constEnd(); ++it) {
                if (!object.parameters.contains(it.key()))
                    paths.append(it.key());
            }
            std::sort(paths.begin(), paths.end());
            for (const QString &path : std::as_const(paths)) {
                if (sameParameter(before, object, after, wanted, matching, path))
                    continue;
                ParameterDifference p = parameter(path);
                p.hasBefore = object.parameters.contains(path);
                p.hasAfter = wanted.parameters.contains(path);
                p.before = object.parameters.value(path);
                p.after = wanted.parameters.value(path);
                const int from = referredIndex(before, object, path);
                const int to = referredIndex(after, wanted, path);
                p.beforeRefers = from >= 0 ? describe(before, from) : QString();
                p.afterRefers = to >= 0 ? describe(after, to) : QString();
                difference.parameters.append(p);
            }
            if (difference.moved || !difference.parameters.isEmpty())
                differences.append(difference);
        }
        for (int a = 0; a < after.objects.size(); ++a) {
            if (after.objects.at(a).kind == kind && matching.toBefore.at(a) < 0)
                differences.append(whole(after, a, false));
        }
    }
    return differences;
}

} // namespace ConfigDiff

ApplyPlan::ApplyPlan(const CameraConfiguration &cameraConfiguration, const CameraConfiguration &fileConfiguration, bool prune)
    : m_restore(fileConfiguration)
{
    const Indexed camera(cameraConfiguration);
    const Indexed file(fileConfiguration);
    const Matching matching = matchIndexed(camera, file);
    auto isMoved = [&](int a) {
        const int b = matching.toBefore.at(a);
        return b >= 0 && moved(camera, file, matching, b);
    };
    // What stays on the camera is where what refers to it, or belongs to it, goes.
    for (int a = 0; a < file.objects.size(); ++a) {
        const int b = matching.toBefore.at(a);
        if (b >= 0 && !isMoved(a))
            m_restore.existing(a, camera.objects.at(b).token);
    }
    // The parameters of file object @p a that the camera's object does not hold as they are.
    auto changedKeys = [&](int a) {
        const CameraObject &wanted = file.objects.at(a);
        const int b = matching.toBefore.at(a);
        QStringList keys;
        for (auto it = wanted.parameters.constBegin(); it != wanted.parameters.constEnd(); ++it) {
            if (b < 0 || !sameParameter(camera, camera.objects.at(b), file, wanted, matching, it.key()))
                keys.append(it.key());
        }
        return keys;
    };

    // Image sources cannot be added or removed: only their settings change.
    for (int a = 0; a < file.objects.size(); ++a) {
        if (file.objects.at(a).kind != Kind::Image)
            continue;
        const int b = matching.toBefore.at(a);
        const QStringList keys = changedKeys(a);
        if (!keys.isEmpty())
            m_steps.append({Action::Update, a, b >= 0 ? camera.objects.at(b).path() : file.objects.at(a).path(), keys});
    }

    // Removals first, what belongs to an object before the object; an event's actions go
    // with it.
    const Kind removalOrder[] = {Kind::Action, Kind::Event, Kind::Motion, Kind::EventServer};
    for (const Kind kind : removalOrder) {
        for (int b = 0; b < camera.objects.size(); ++b) {
            const CameraObject &object = camera.objects.at(b);
            if (object.kind != kind)
                continue;
            const bool unpaired = matching.toAfter.at(b) < 0;
            const bool movedAway = moved(camera, file, matching, b);
            if (!(movedAway || (prune && unpaired)))
                continue;
            if (kind == Kind::Action && prune) {
                const int event = eventOf(camera, object);
                if (event >= 0 && matching.toAfter.at(event) < 0)
                    continue;
            }
            m_steps.append({Action::Remove, -1, object.path(), {}});
        }
    }

    // What others refer to comes first, as in a restore.
    for (const Kind kind : ReplayOrder) {
        if (kind == Kind::Image)
            continue;
        for (int a = 0; a < file.objects.size(); ++a) {
            if (file.objects.at(a).kind != kind)
                continue;
            const int b = matching.toBefore.at(a);
            if (b < 0 || isMoved(a)) {
                m_steps.append({Action::Add, a, QString(), {}});
                continue;
            }
            const QStringList keys = changedKeys(a);
            if (!keys.isEmpty())
                m_steps.append({Action::Update, a, camera.objects.at(b).path(), keys});
        }
    }
}

QString ApplyPlan::query(int step, QString *why) const
{
    return render(step, true, why);
}

QString ApplyPlan::shownQuery(int step) const
{
    return render(step, false, nullptr);
}

QString ApplyPlan::render(int index, bool strict, QString *why) const
{
    const Step &step = m_steps.at(index);
    switch (step.action) {
    case Action::Add:
        return strict ? m_restore.query(step.fileIndex, why) : m_restore.shownQuery(step.fileIndex);
    case Action::Remove:
        return QLatin1String(CgiPath) + QLatin1String("?action=remove&group=") + step.cameraPath;
    case Action::Update:
        break;
    }
    // Full names, one assignment each: a value or a path may hold "." and "=".
    const CameraObject &object = m_restore.configuration().objects.at(step.fileIndex);
    QString query = QLatin1String(CgiPath) + QLatin1String("?action=update");
    for (const QString &key : step.keys) {
        const QString value = object.parameters.value(key);
        const auto reference = object.references.constFind(key);
        QString text;
        if (reference != object.references.constEnd()) {
            text = m_restore.reference(*reference, value, strict, why);
            if (text.isEmpty())
                return QString();
        } else {
            text = encoded(value);
        }
        query += QLatin1Char('&') + step.cameraPath + QLatin1Char('.') + encoded(key) + QLatin1Char('=') + text;
    }
    return query;
}

void ApplyPlan::replied(int step, const QByteArray &body, const QString &failure)
{
    const Step &s = m_steps.at(step);
    if (s.action == Action::Add)
        m_restore.replied(s.fileIndex, body, failure);
}

} // namespace Kestrune
