#ifndef KESTRUNE_PLAN_P_H
#define KESTRUNE_PLAN_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "cameraobjects_p.h"
#include "kestrunetypes.h"
#include "paramcgi_p.h"
#include "planstep.h"
#include "restore_p.h"

namespace Kestrune {

/**
 * The planner: what a restore, an apply (merged, replaced or pruned) or a reset sends, as
 * one list of steps, each an update, an add or a remove. A step's request is made only
 * when it is sent: references name the tokens the camera gave the objects added before
 * (a plan shows a token yet to come in braces, "{T4}"), so the replies are recorded as
 * they come. Every sender (the controller's queue, the jobs) and every dry run (plan,
 * pendingRequests(), reset --dry-run) goes through this list.
 *
 * Tokens as they were: the camera gives an add the lowest free index of its kind, so where
 * an object's token in the file is higher than that, placeholder objects (Name
 * "kestrune-placeholder") are added first to fill the gap, then the object, and once the
 * kind's adds are done the placeholders are removed again. Every add's reply is checked
 * for the token the plan expected; the first that differs (a camera that numbers
 * otherwise, or one that held objects the plan did not know of) stops the filling of its
 * kind, and what follows is numbered as the camera likes, references rewritten. At most
 * MaxPlaceholders a kind; an object beyond that is renumbered the same way.
 *
 * An apply's order: the image sources' changed settings; by the replay's order of kinds
 * (event servers, motion windows, events, actions) the add of each object the camera
 * lacks; the update of each paired object whose parameters differ, one request per
 * object; last, the removal of what goes (actions, events, motion windows, event
 * servers), so that no reference on the camera names a removed object. Where an add
 * would leave more objects of its kind than the camera holds (its listed limit, or else
 * the most of before and after), removals of that kind go before it, each after what
 * names its object is gone; an add that still must come first says why, and beyond a
 * listed limit the plan is refused (refusal()).
 *
 * The parameter CGI sets only parameters an object holds and removes only whole objects:
 * a paired object that lacks a parameter the file wants, or unless merged holds one the
 * file does not, is re-created (added anew, then the old one removed), and what names it
 * is updated to the new one; an event takes its actions along. An action that moved to
 * another event is added there and removed where it was.
 *
 * What the camera holds beyond the file goes as ApplyMode says. Replace treats each object
 * the file names (paired with one of the file's) as Prune does, and so the actions of such
 * an event, and removes the camera's other objects of a kind and Name the file holds (a
 * duplicate's event or window, and what names it, move to the file's object of that Name);
 * what the file does not name stays as with Merge.
 */
class Plan
{
public:
    enum class Action { Update, Add, Remove };

    /// The most placeholders of one kind a plan adds to keep the file's tokens.
    static constexpr int MaxPlaceholders = 64;
    /// The Name of a placeholder object, so that one left behind is told for what it is.
    static QString placeholderName() { return QStringLiteral("kestrune-placeholder"); }

    /// An apply of @p file onto @p camera; with @p defaults, a parameter of those that only
    /// the camera's object holds is no reason to re-create it.
    Plan(const CameraConfiguration &camera, const CameraConfiguration &file, ApplyMode mode,
         const CameraDefaults *defaults = nullptr);
    /// A faithful restore of @p configuration: image sources with settings updated under
    /// their own token, every other object added, in the replay's order of kinds.
    static Plan restore(const CameraConfiguration &configuration);
    /// A reset of @p camera: the removal of every motion window, TCP event server and
    /// event (with its actions), in that order.
    static Plan reset(const CameraConfiguration &camera);
    /// The removal of each object of @p paths ("Motion.M3"), in that order: what a reset
    /// sends for one group it listed.
    static Plan removal(const QStringList &paths);
    /// A replay of a file of the first format: one request per object of @p lists (one
    /// list per kind, each object's parameters packed as Operation::pack() does), in the
    /// replay's order of kinds; image sources updated, the rest added, every action to the
    /// camera's first event. Nothing here depends on a reply.
    static Plan replay(const QVector<QByteArray> *lists);
    /// The same replay of the objects of @p configuration, each kind in its order there,
    /// their parameters packed as a file's are.
    static Plan replay(const CameraConfiguration &configuration);

    /// Why the plan must not be sent at all (a camera that cannot hold what it needs), or
    /// empty: nothing of a refused plan goes out.
    QString refusal() const { return m_refusal; }

    int size() const { return int(m_steps.size() + m_literals.size()); }
    Action action(int step) const;
    /// Whether a sender stops at the first step that fails, as an apply does (what follows
    /// may depend on it); a restore and a reset go on.
    bool stopsAtFailure() const { return m_stopsAtFailure; }

    /// The CGI path and query of step @p step, or empty with the reason in @p why when it
    /// needs the token of an object that could not be added.
    QString query(int step, QString *why = nullptr) const;
    /// The query for showing: tokens the camera is yet to give stand in braces ("{T4}").
    QString shownQuery(int step) const;
    /// Step @p step as hosts see it, with @p url, its shownQuery() as a URL.
    PlanStep shownStep(int step, const QString &url) const;
    /// Why step @p step is needed beyond a plain difference ("the camera cannot add
    /// parameter Sensitivity to an existing motion window"), or empty. A placeholder's
    /// add and removal start with "placeholder: ".
    QString reason(int step) const;
    /// The secrets of the object step @p step adds whose value is unknown, each by the
    /// object's path in the file and the parameter ("EventServers.TCP.T1.Password"):
    /// the new object gets none of them. Empty for another step.
    QStringList unknownSecrets(int step) const;
    /// The camera object step @p step removes ("Motion.M3"), or empty for another step.
    QString removed(int step) const;
    /// The first step that sends a name or value @p charset cannot hold, or -1; @p why
    /// then names the object and the parameter.
    int unencodable(ParamCgi::Charset charset, QString *why) const;
    /// The kind of object step @p step adds; only for a step whose action() is Add.
    Kind addedKind(int step) const;
    /// Why @p added objects of each kind (indexed by Kind) cannot go onto a camera emptied
    /// by a reset that lists @p limits; empty when they fit.
    static QString beyondLimits(const QMap<Kind, int> &limits, const int *added);
    /// Records the reply to step @p step; an add reply names the new token.
    void replied(int step, const QByteArray &body, const QString &failure);
    /// Records that step @p step was not sent, so nothing that depends on it is.
    void skipped(int step);
    /// The object step @p step added, once it did: its kind, path on the camera
    /// ("Event.E2.Actions.A1") and the parameters the add sent. False for another step.
    bool added(int step, Kind *kind, QString *path, QStringList *sent) const;
    /// Whether step @p step adds a placeholder, which a camera may refuse (it holds no more
    /// of the kind): then the filling stops, and the refusal is no failure of the plan.
    bool addsPlaceholder(int step) const;
    /// The step to send before step @p step, out of its order, or -1: once the camera
    /// numbers a kind otherwise (or has no room for its placeholders), the removal of a
    /// placeholder of that kind goes before the kind's next add, which may need the room.
    int removalBefore(int step) const;
    /// Whether the add of step @p step, just refused while placeholders of its kind took
    /// the camera's room, is to be sent again: once, after those go (removalBefore()).
    /// Such a refusal is no failure. Asked once per reply.
    bool takeRetry(int step);
    /// Whether step @p step is to be sent at all: a placeholder is not once the camera
    /// numbered its kind otherwise, nor the removal of one that was not added. A sender
    /// passes over such a step without a word.
    bool isNeeded(int step) const;

private:
    explicit Plan(CameraConfiguration configuration);

    // Fill: a placeholder's add; Unfill: its removal.
    enum class Change { Update, Add, Remove, Retarget, Fill, Unfill };
    struct Step {
        Step(Change what, int index, QString path, QStringList parameters, QString why,
             QString token = QString(), int held = -1)
            : change(what), fileIndex(index), cameraPath(std::move(path)), keys(std::move(parameters))
            , reason(std::move(why)), expected(std::move(token)), placeholder(held)
        {
        }
        Change change;
        int fileIndex = -1;    // Update, Add: the object in the restore; Retarget: the one it names
        QString cameraPath;    // Update, Remove, Retarget: the object on the camera ("Motion.M3")
        QStringList keys;      // Update: the parameters to set; Retarget: the reference
        QString reason;        // see reason()
        QString expected;      // Add, Fill: the token the camera is to give, or empty
        int placeholder = -1;  // Fill, Unfill: the index in m_placeholders
    };
    struct Placeholder {
        Kind kind;
        QString eventToken;    // an action's: its event's token in the restore
        QString expected;      // the token the camera is to give it
        QString given;         // the token the camera gave it, once it did
        int unfillStep = -1;   // the step that removes it
        bool removalSent = false;
    };

    QString render(int step, bool strict, QString *why) const;
    // Orders the steps so that no kind ever needs more objects than @p camera holds at
    // once: its limit where it lists one, otherwise the most of before and after.
    void fitWithin(const CameraConfiguration &camera);
    // Inserts the placeholders that make the camera give each add the token it has in the
    // restore, from the tokens @p camera holds (null: none of the kinds added). Only the
    // first @p wishes objects of the restore ask for their token (-1: all).
    void keepTokens(const CameraConfiguration *camera, int wishes);
    // The group a placeholder of step @p step is added to, or empty when its event is not
    // there; with @p strict, empty then with the reason in @p why.
    QString placeholderGroup(const Placeholder &placeholder, bool strict, QString *why) const;

    // The step of index @p step, or null for one of the first format's requests.
    const Step *stepAt(int step) const { return step < m_steps.size() ? &m_steps.at(step) : nullptr; }

    Restore m_restore;
    QVector<Step> m_steps;
    // A replay of the first format: after the steps, one request per object, its kind and
    // its packed parameters, kept as small as the file's objects are many.
    QVector<QByteArray> m_literals;
    QVector<Kind> m_literalKinds;
    bool m_stopsAtFailure = true;
    QString m_refusal;
    QVector<Placeholder> m_placeholders;
    // Kinds whose numbering the camera did not give as expected: no more placeholders.
    bool m_misnumbered[KindCount] = {};
    int m_retry = -1;     // the add to send again, see takeRetry()
    QSet<int> m_retried;  // the adds sent again already
};

} // namespace Kestrune

#endif // KESTRUNE_PLAN_P_H
