#ifndef KESTRUNE_OBJECTKINDS_H
#define KESTRUNE_OBJECTKINDS_H

// The kinds of camera object and how people call them, and which parameters hold a
// credential: constants only, for hosts that show, count or edit what a configuration holds.

#include <QLatin1String>
#include <QStringView>

#include "kestrunetypes.h"

namespace Kestrune {

/// One kind of camera object, as a file and people name it.
struct KindName {
    Kind kind;
    /// The group element in a configuration file ("EventServer").
    const char *element;
    /// How people call the objects of this kind ("event servers").
    const char *label;
    /// How people call one object of this kind, in a sentence ("event server").
    const char *noun;
};

inline constexpr KindName KindNames[KindCount] = {
    {Kind::Image, "Image", "image settings", "image source"},
    {Kind::Motion, "Motion", "motion windows", "motion window"},
    {Kind::EventServer, "EventServer", "event servers", "event server"},
    {Kind::Event, "Event", "events", "event"},
    {Kind::Action, "Action", "actions", "action"},
};

static_assert(KindNames[int(Kind::Action)].kind == Kind::Action, "the table is indexed by Kind");

inline constexpr const KindName &kindName(Kind kind)
{
    return KindNames[int(kind)];
}

/// The kind whose file element is @p element, or null.
inline const KindName *kindNameOfElement(QStringView element)
{
    for (const KindName &kind : KindNames) {
        if (element == QLatin1String(kind.element))
            return &kind;
    }
    return nullptr;
}

/**
 * The secret parameters, by the last component of their dotted name, compared in any
 * letter case: "Password" covers an event server's "Password", an action's, a nested
 * "Auth.Password" and a lower-case "password" of any kind. A camera never lists such a
 * value back readable; secrets.h tells a value of one. To teach the library another secret, add its last component here.
 */
inline constexpr const char *SecretParameterNames[] = {
    "Password",
};

} // namespace Kestrune

#endif // KESTRUNE_OBJECTKINDS_H
