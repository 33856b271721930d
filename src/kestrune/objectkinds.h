#ifndef KESTRUNE_OBJECTKINDS_H
#define KESTRUNE_OBJECTKINDS_H

// The kinds of camera object, with their groups, element names, templates and token
// letters: constants only, for hosts that show or count what a configuration holds.

#include <QLatin1String>
#include <QStringView>

namespace Kestrune {

/// The kinds of camera object a configuration holds, in the order of a capture and a file.
enum class Kind : unsigned char { Image, Motion, EventServer, Event, Action };
constexpr int KindCount = 5;

/// Everything the library knows about one kind of camera object.
struct ObjectKind {
    Kind kind;
    /// The group name of the reader and the capture ("EventServers").
    const char *captureGroup;
    /// Appended to the capture group in the request that counts the objects.
    const char *countSuffix;
    /// The group element in a configuration file ("EventServer").
    const char *element;
    /// The group a reset clears, or null: a reset leaves the kind alone.
    const char *removeGroup;
    /// The group of the change request; "%1" stands for the index of the event it belongs to.
    const char *changeGroup;
    /// The template an add request names, or null: the object is updated, not added.
    const char *addTemplate;
    /// The letter of the kind's index tokens ("T3") and of its add parameters ("T.Name").
    char tokenLetter;
    /// How people call the objects of this kind.
    const char *label;
    /// How people call one object of this kind, in a sentence ("event server").
    const char *noun;
};

inline constexpr ObjectKind ObjectKinds[KindCount] = {
    {Kind::Image, "Image", ".I0.Appearance.Resolution", "Image", nullptr, "Image.I0.Appearance", nullptr, 'I',
     "image settings", "image source"},
    {Kind::Motion, "Motion", ".*.Name", "Motion", "Motion", "Motion", "motion", 'M', "motion windows", "motion window"},
    {Kind::EventServer, "EventServers", ".TCP.*.Name", "EventServer", "EventServers.TCP", "EventServers.TCP",
     "tcp_config", 'T', "event servers", "event server"},
    {Kind::Event, "Event", ".*.Name", "Event", "Event", "Event", "event", 'E', "events", "event"},
    {Kind::Action, "Event.*.Actions", ".*.Protocol", "Action", nullptr, "Event.E%1.Actions", "tcpaction", 'A',
     "actions", "action"},
};

static_assert(ObjectKinds[int(Kind::Action)].kind == Kind::Action, "the table is indexed by Kind");

/// The order in which a replay sends the kinds: what others refer to goes first.
inline constexpr Kind ReplayOrder[KindCount] = {Kind::Image, Kind::EventServer, Kind::Motion, Kind::Event, Kind::Action};

inline constexpr const ObjectKind &objectKind(Kind kind)
{
    return ObjectKinds[int(kind)];
}

/// The kind whose capture group is @p group, or null.
inline const ObjectKind *kindOfCaptureGroup(QStringView group)
{
    for (const ObjectKind &kind : ObjectKinds) {
        if (group == QLatin1String(kind.captureGroup))
            return &kind;
    }
    return nullptr;
}

/// The kind whose file element is @p element, or null.
inline const ObjectKind *kindOfElement(QStringView element)
{
    for (const ObjectKind &kind : ObjectKinds) {
        if (element == QLatin1String(kind.element))
            return &kind;
    }
    return nullptr;
}

} // namespace Kestrune

#endif // KESTRUNE_OBJECTKINDS_H
