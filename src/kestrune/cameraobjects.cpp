#include "cameraobjects_p.h"

#include <QSet>

#include <QHash>

#include <algorithm>

#include "reply_p.h"
#include "secrets.h"

namespace Kestrune {

namespace {

const char *const TcpServers = "TCP";

// Where a kind's objects stand below the listed group.
QString objectPrefix(Kind kind)
{
    switch (kind) {
    case Kind::Image:
        return QStringLiteral("Image.");
    case Kind::Motion:
        return QStringLiteral("Motion.");
    case Kind::EventServer:
        return QStringLiteral("EventServers.TCP.");
    case Kind::Event:
    case Kind::Action:
        return QStringLiteral("Event.");
    }
    return QString();
}

// The first place where @p group stands in @p components as whole components, or -1.
int groupStart(const QList<QStringView> &components, const QString &group)
{
    for (int i = 0; i < components.size(); ++i) {
        if (components.at(i) == group)
            return i;
    }
    return -1;
}

// The index of @p object in @p configuration, which gets it when it is new. One listing may
// come in several parts: an object already read from an earlier part is found again.
int objectIndex(const CameraObject &object, CameraConfiguration *configuration)
{
    const int found = configuration->indexOf(object.kind, object.token, object.eventToken);
    if (found >= 0)
        return found;
    const int index = int(configuration->objects.size());
    configuration->objects.append(object);
    return index;
}

} // namespace

bool isFileText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 && c != 0x09 && c != 0x0a && c != 0x0d)
            return false;
        if (c == 0xfffe || c == 0xffff)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

QString CameraObject::path() const
{
    if (groupSettings)
        return GroupListing::groupOf(kind);
    if (kind == Kind::Action)
        return QLatin1String("Event.") + eventToken + QLatin1String(".Actions.") + token;
    return objectPrefix(kind) + token;
}

void CameraConfiguration::indexFrom(qsizetype start) const
{
    if (start == 0)
        m_index.clear();
    for (qsizetype i = start; i < objects.size(); ++i) {
        const CameraObject &object = objects.at(i);
        // The first of two objects with one identity, as a scan from the start finds it.
        const Key objectKey {object.kind, object.eventToken, object.token};
        if (!m_index.contains(objectKey))
            m_index.insert(objectKey, int(i));
    }
    m_indexed = objects.size();
}

int CameraConfiguration::indexOf(Kind kind, const QString &token, const QString &eventToken) const
{
    if (m_indexed > objects.size())
        indexFrom(0);
    else if (m_indexed < objects.size())
        indexFrom(m_indexed);
    const int found = m_index.value(Key {kind, eventToken, token}, -1);
    if (found < 0)
        return -1;
    const CameraObject &object = objects.at(found);
    if (object.kind == kind && object.token == token && object.eventToken == eventToken)
        return found;
    // The list changed under the index in some other way: index it again.
    indexFrom(0);
    return m_index.value(Key {kind, eventToken, token}, -1);
}

namespace {

// The order of a file.
bool before(const CameraObject &a, const CameraObject &b)
{
    if (a.kind != b.kind)
        return int(a.kind) < int(b.kind);
    // The group's own settings before its objects.
    if (a.groupSettings != b.groupSettings)
        return a.groupSettings;
    if (a.eventToken != b.eventToken)
        return Reply::tokenLessThan(a.eventToken, b.eventToken);
    return Reply::tokenLessThan(a.token, b.token);
}

} // namespace

int CameraConfiguration::insertObject(CameraObject object)
{
    const auto at = std::upper_bound(objects.begin(), objects.end(), object, before);
    const int index = int(at - objects.begin());
    objects.insert(at, std::move(object));
    // Every later object moved: the index is made again at the next look-up.
    m_indexed = 0;
    m_index.clear();
    return index;
}

void CameraConfiguration::removeObjects(const QVector<int> &indices)
{
    for (qsizetype i = indices.size() - 1; i >= 0; --i)
        objects.removeAt(indices.at(i));
    m_indexed = 0;
    m_index.clear();
}

void CameraConfiguration::sortObjects()
{
    // A camera lists its objects in token order: then nothing moves, the index stays right,
    // and no second set of the objects is made to sort them.
    if (std::is_sorted(objects.cbegin(), objects.cend(), before))
        return;
    m_indexed = 0;
    m_index.clear();
    std::stable_sort(objects.begin(), objects.end(), before);
}

const char *limitProperty(Kind kind)
{
    for (const LimitProperty &property : LimitProperties) {
        if (property.kind == kind)
            return property.name;
    }
    return nullptr;
}

namespace GroupListing {

QString limitsGroup()
{
    return QStringLiteral("Properties");
}

void parseLimits(const QStringList &lines, CameraConfiguration *configuration)
{
    QString name;
    QString value;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('#')) || !Reply::splitLine(line, &name, &value))
            continue;
        // "Properties.Motion..." or, below leading components, "root.Properties.Motion...".
        qsizetype start = 0;
        if (!name.startsWith(limitsGroup() + QLatin1Char('.'))) {
            start = name.indexOf(QLatin1Char('.') + limitsGroup() + QLatin1Char('.'));
            if (start < 0)
                continue;
            ++start;
        }
        const QStringView bare = QStringView(name).mid(start);
        for (const LimitProperty &property : LimitProperties) {
            if (bare != QLatin1String(property.name))
                continue;
            bool ok = false;
            const int most = value.trimmed().toInt(&ok);
            if (ok && most >= 0)
                configuration->limits.insert(property.kind, most);
        }
    }
}

QVector<Kind> listedKinds()
{
    return {Kind::Image, Kind::Motion, Kind::EventServer, Kind::Event};
}

QString groupOf(Kind kind)
{
    switch (kind) {
    case Kind::Image:
        return QStringLiteral("Image");
    case Kind::Motion:
        return QStringLiteral("Motion");
    case Kind::EventServer:
        return QStringLiteral("EventServers");
    case Kind::Event:
    case Kind::Action:
        return QStringLiteral("Event");
    }
    return QString();
}

void parse(Kind kind, const QStringList &lines, CameraConfiguration *configuration)
{
    const QString group = groupOf(kind);
    QString name;
    QString value;
    QSet<QString> paths;
    auto omit = [configuration](const QString &parameter, const QString &reason) {
        configuration->omissions.append({parameter, reason});
    };

    for (const QString &line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (!Reply::splitLine(line, &name, &value)) {
            omit(line, QStringLiteral("not a parameter line"));
            continue;
        }
        if (!isFileText(name)) {
            omit(name, QStringLiteral("its name holds control characters, which a file cannot carry"));
            continue;
        }
        // Views into the name: a line's components are not copied, only its token and path.
        const QList<QStringView> components = QStringView(name).split(QLatin1Char('.'));
        int next = groupStart(components, group);
        if (next < 0) {
            omit(name, QStringLiteral("not in the group %1 that was listed").arg(group));
            continue;
        }
        ++next;
        // A setting of the group itself: everything after the group is its path.
        const int settingStart = next;
        bool ofGroup = false;
        if (kind == Kind::EventServer) {
            if (next < components.size() && components.at(next) != QLatin1String(TcpServers)
                && next + 1 < components.size() && Reply::isToken(components.at(next + 1))) {
                omit(name, QStringLiteral("an event server of a type the tool cannot add (only TCP servers)"));
                continue;
            }
            if (next >= components.size() || components.at(next) != QLatin1String(TcpServers))
                ofGroup = true;
            else
                ++next;
        }
        if (!ofGroup && (next >= components.size() || !Reply::isToken(components.at(next))))
            ofGroup = true;
        if (ofGroup) {
            if (settingStart >= components.size()) {
                omit(name, QStringLiteral("the group %1 itself, not one of its settings").arg(group));
                continue;
            }
            if (std::any_of(components.cbegin() + settingStart, components.cend(), [](QStringView c) { return c.isEmpty(); })) {
                omit(name, QStringLiteral("its name has an empty component"));
                continue;
            }
            if (!isFileText(value)) {
                omit(name, QStringLiteral("its value holds control characters, which a file cannot carry"));
                continue;
            }
            CameraObject settings;
            settings.kind = kind;
            settings.groupSettings = true;
            const int index = objectIndex(settings, configuration);
            configuration->objects[index].parameters.insert(name.mid(components.at(settingStart).data() - name.constData()), value);
            continue;
        }
        CameraObject object;
        object.kind = kind;
        object.token = components.at(next++).toString();
        if (kind == Kind::Event && next < components.size() && components.at(next) == QLatin1String("Actions")) {
            if (next + 2 >= components.size() || !Reply::isToken(components.at(next + 1))) {
                omit(name, QStringLiteral("a setting of the event's actions, not of one action"));
                continue;
            }
            object.kind = Kind::Action;
            object.eventToken = object.token;
            object.token = components.at(next + 1).toString();
            next += 2;
        }
        if (next >= components.size()) {
            omit(name, QStringLiteral("an object itself, not one of its parameters"));
            continue;
        }
        if (std::any_of(components.cbegin() + next, components.cend(), [](QStringView c) { return c.isEmpty(); })) {
            omit(name, QStringLiteral("its name has an empty component"));
            continue;
        }
        if (!isFileText(value)) {
            omit(name, QStringLiteral("its value holds control characters, which a file cannot carry"));
            continue;
        }

        // An action's event is an object too, also when it lists nothing but its actions.
        if (object.kind == Kind::Action) {
            CameraObject event;
            event.kind = Kind::Event;
            event.token = object.eventToken;
            objectIndex(event, configuration);
        }
        const int index = objectIndex(object, configuration);
        // The objects of a group have the same few paths: one string each for all of them.
        QString path = name.mid(components.at(next).data() - name.constData());
        const auto known = paths.constFind(path);
        if (known != paths.cend())
            path = *known;
        else
            paths.insert(path);
        // A camera lists a set password as a mask: its value is not known.
        if (isMaskedSecret(value) && isSecretParameter(path))
            configuration->objects[index].setUnknown(path);
        else
            configuration->objects[index].parameters.insert(path, value);
    }
}

void linkReferences(CameraConfiguration *configuration)
{
    for (CameraObject &object : configuration->objects) {
        if (object.groupSettings)
            continue;
        for (const ReferenceParameter &reference : ReferenceParameters) {
            if (reference.kind != object.kind)
                continue;
            const QString path = QLatin1String(reference.path);
            const auto it = object.parameters.constFind(path);
            if (it == object.parameters.constEnd() || it->isEmpty())
                continue;
            if (configuration->indexOf(reference.target, *it) >= 0)
                object.references.insert(path, reference.target);
        }
    }
}

} // namespace GroupListing

void CameraDefaults::learn(Kind kind, const QStringList &sent, const QStringList &held)
{
    QSet<QString> given(held.cbegin(), held.cend());
    for (const QString &path : sent)
        given.remove(path);
    // A new object holds nothing of its own but what the camera gave it.
    parameters[int(kind)].unite(given);
}

QString PossibleReference::text(const CameraConfiguration &configuration) const
{
    const CameraObject &named = configuration.objects.at(target);
    return QStringLiteral("%1 may refer to %2 %3").arg(parameter, QLatin1String(objectKind(named.kind).element), named.token);
}

QVector<PossibleReference> possibleReferences(const CameraConfiguration &configuration)
{
    // Image sources and actions keep their tokens on a restore, or are never named.
    static constexpr Kind Renumbered[] = {Kind::Motion, Kind::EventServer, Kind::Event};
    QVector<PossibleReference> found;
    for (int index = 0; index < configuration.objects.size(); ++index) {
        const CameraObject &object = configuration.objects.at(index);
        if (object.groupSettings)
            continue;
        for (auto it = object.parameters.constBegin(); it != object.parameters.constEnd(); ++it) {
            if (!Reply::isToken(it.value()))
                continue;
            const bool listed = std::any_of(std::begin(ReferenceParameters), std::end(ReferenceParameters),
                                            [&](const ReferenceParameter &reference) {
                                                return reference.kind == object.kind && it.key() == QLatin1String(reference.path);
                                            });
            if (listed)
                continue;
            for (const Kind kind : Renumbered) {
                const int target = configuration.indexOf(kind, it.value());
                if (target >= 0 && target != index) {
                    found.append({index, object.path() + QLatin1Char('.') + it.key(), target});
                    break;
                }
            }
        }
    }
    return found;
}

} // namespace Kestrune
