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
 * Objects of a kind are paired by their Name where it is not empty and stands once on
 * each side; what is left is paired by token, so an object that was renamed is one
 * object with another Name. An action is paired by its Name across all events (so it
 * can have moved to another event), else by its token within the paired event.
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
 * In this order: the image sources' changed settings; with prune, the removal of what
 * the file does not hold (actions, events, motion windows, event servers); then by the
 * replay's order of kinds (event servers, motion windows, events, actions) the update of
 * each object whose parameters differ, one request per object, and the add of each
 * object the camera lacks. An action that moved to another event is removed and added
 * there. References name what they point to on the camera: the object's token there,
 * or the token the camera gives it when it is added.
 */
class ApplyPlan
{
public:
    ApplyPlan(const CameraConfiguration &camera, const CameraConfiguration &file, bool prune);

    int size() const { return int(m_steps.size()); }

    /// The CGI path and query of step @p step, or empty with the reason in @p why when it
    /// needs the token of an object that could not be added.
    QString query(int step, QString *why = nullptr) const;
    /// The query for showing: tokens the camera is yet to give stand in braces ("{T4}").
    QString shownQuery(int step) const;
    /// Records the reply to step @p step; an add reply names the new token.
    void replied(int step, const QByteArray &body, const QString &failure);

private:
    enum class Action { Update, Add, Remove };
    struct Step {
        Action action;
        int fileIndex = -1;    // Update, Add: the object in the file
        QString cameraPath;    // Update, Remove: the object on the camera ("Motion.M3")
        QStringList keys;      // Update: the parameters to set
    };

    QString render(int step, bool strict, QString *why) const;

    Restore m_restore;
    QVector<Step> m_steps;
};

} // namespace Kestrune

#endif // KESTRUNE_CONFIGDIFF_P_H
