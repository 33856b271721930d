#ifndef KESTRUNE_OBJECTKINDS_P_H
#define KESTRUNE_OBJECTKINDS_P_H

// Not API: may change in any release.

#include <QLatin1String>
#include <QStringView>

#include "objectkinds.h"

namespace Kestrune {

/// Everything the library knows about one kind of camera object.
struct ObjectKind : KindName {
    /// The group name of the reader and the capture ("EventServers").
    const char *captureGroup;
    /// Appended to the capture group in the request that counts the objects.
    const char *countSuffix;
    /// The group a reset clears, or null: a reset leaves the kind alone.
    const char *removeGroup;
    /// The group of the change request; "%1" stands for the index of the event it belongs to.
    const char *changeGroup;
    /// The template an add request names, or null: the object is updated, not added.
    const char *addTemplate;
    /// The letter of the kind's index tokens ("T3") and of its add parameters ("T.Name").
    char tokenLetter;
};

// The public names of each kind, with what the parameter CGI calls it.
inline constexpr ObjectKind ObjectKinds[KindCount] = {
    {KindNames[0], "Image", ".I0.Appearance.Resolution", nullptr, "Image.I0.Appearance", nullptr, 'I'},
    {KindNames[1], "Motion", ".*.Name", "Motion", "Motion", "motion", 'M'},
    {KindNames[2], "EventServers", ".TCP.*.Name", "EventServers.TCP", "EventServers.TCP", "tcp_config", 'T'},
    {KindNames[3], "Event", ".*.Name", "Event", "Event", "event", 'E'},
    {KindNames[4], "Event.*.Actions", ".*.Protocol", nullptr, "Event.E%1.Actions", "tcpaction", 'A'},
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
    const KindName *kind = kindNameOfElement(element);
    return kind ? &objectKind(kind->kind) : nullptr;
}

} // namespace Kestrune

#endif // KESTRUNE_OBJECTKINDS_P_H
