#ifndef KESTRUNE_CONFIGDIFF_P_H
#define KESTRUNE_CONFIGDIFF_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include "cameraobjects_p.h"
#include "difference.h"

namespace Kestrune {

/**
 * Which object of one configuration is which of another.
 *
 * A camera numbers the objects it adds its own way, so a token is no identity, except
 * for an image source, a fixed channel, which is paired by its token alone. Every other
 * kind, in this order: by a Name that stands once on each side; by equal content (every
 * parameter, a reference by the object it names, an action within the pair of its
 * event); the rest by the most parameters held alike, of equals the first on the camera
 * (before). Two objects of different Names pair so only when at least three quarters of
 * their other parameters are alike (a renamed object); otherwise one is removed and the
 * other added. An action is paired by its Name across all events (so it can have moved to
 * another event), otherwise only within the pair of its event.
 */
struct Matching {
    QVector<int> toAfter;  // index in before: index in after, or -1
    QVector<int> toBefore; // index in after: index in before, or -1

    static Matching match(const CameraConfiguration &before, const CameraConfiguration &after);
};

namespace ConfigDiff {

/// The differences that turn @p before into @p after, in the order of a file: by kind,
/// then by token on the before side, objects only in @p after last. With @p defaults (of
/// the camera that @p before is), a parameter of those that only @p before holds is none.
QList<ObjectDifference> compare(const CameraConfiguration &before, const CameraConfiguration &after,
                                const CameraDefaults *defaults = nullptr);

} // namespace ConfigDiff

} // namespace Kestrune

#endif // KESTRUNE_CONFIGDIFF_P_H
