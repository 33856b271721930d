#ifndef KESTRUNE_CONFIGDIFF_P_H
#define KESTRUNE_CONFIGDIFF_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include "cameraobjects_p.h"
#include "kestrune.h"
#include "restore_p.h"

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
/// then by token on the before side, objects only in @p after last.
QList<ObjectDifference> compare(const CameraConfiguration &before, const CameraConfiguration &after);

} // namespace ConfigDiff

/**
 * The requests that make a camera hold a configuration, sending only what differs.
 *
 * In this order: the image sources' changed settings; by the replay's order of kinds
 * (event servers, motion windows, events, actions) the add of each object the camera
 * lacks; the update of each paired object whose parameters differ, one request per
 * object; last, the removal of what goes (actions, events, motion windows, event
 * servers), so that no reference on the camera names a removed object.
 *
 * What the camera holds beyond the file goes as ApplyMode says. Replace treats each object
 * the file names (paired with one of the file's) as Prune does, and so the actions of such
 * an event, and removes the camera's other objects of a kind and Name the file holds (a
 * duplicate's event or window, and what names it, move to the file's object of that Name);
 * what the file does not name stays as with Merge.
 *
 * The parameter CGI sets only parameters an object holds and removes only whole objects:
 * a paired object that lacks a parameter the file wants, or with prune holds one the file
 * does not, is re-created (added anew, then the old one removed), and what names it is
 * updated to the new one; an event takes its actions along. An action that moved to
 * another event is added there and removed where it was. References name what they point
 * to on the camera: the object's token there, or the token the camera gives it when it is
 * added.
 */
class ApplyPlan
{
public:
    ApplyPlan(const CameraConfiguration &camera, const CameraConfiguration &file, ApplyMode mode);

    int size() const { return int(m_steps.size()); }

    /// The CGI path and query of step @p step, or empty with the reason in @p why when it
    /// needs the token of an object that could not be added.
    QString query(int step, QString *why = nullptr) const;
    /// The query for showing: tokens the camera is yet to give stand in braces ("{T4}").
    QString shownQuery(int step) const;
    /// Why step @p step is needed beyond a plain difference ("the camera cannot add
    /// parameter Sensitivity to an existing motion window"), or empty.
    QString reason(int step) const;
    /// Records the reply to step @p step; an add reply names the new token.
    void replied(int step, const QByteArray &body, const QString &failure);

private:
    enum class Action { Update, Add, Remove, Retarget };
    struct Step {
        Action action;
        int fileIndex = -1;    // Update, Add: the object in the file; Retarget: the one it names
        QString cameraPath;    // Update, Remove, Retarget: the object on the camera ("Motion.M3")
        QStringList keys;      // Update: the parameters to set; Retarget: the reference
        QString reason;        // see reason()
    };

    QString render(int step, bool strict, QString *why) const;

    Restore m_restore;
    QVector<Step> m_steps;
};

} // namespace Kestrune

#endif // KESTRUNE_CONFIGDIFF_P_H
