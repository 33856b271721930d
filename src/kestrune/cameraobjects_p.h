#ifndef KESTRUNE_CAMERAOBJECTS_P_H
#define KESTRUNE_CAMERAOBJECTS_P_H

// Not API: may change in any release.

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>

#include "kestrune_global.h"
#include "objectkinds_p.h"

namespace Kestrune {

/**
 * One camera object as a faithful capture reads it and a faithful file keeps it.
 *
 * Its identity is its kind and its token on the camera it was captured from; an action
 * also names the event it belongs to. Parameters are keyed by their path inside the
 * object ("Name", "Area.Left"). A parameter whose value names another captured object
 * (an action's server, an event's window) is a reference: the restore rewrites it to
 * the token that object gets.
 */
struct CameraObject {
    Kind kind = Kind::Image;
    /// The token on the camera at capture: "I0", "M3", "T1", "E2"; for an action "A0".
    QString token;
    /// Actions only: the token of the event they belong to ("E2").
    QString eventToken;
    /// Path inside the object to value, in path order.
    strMap parameters;
    /// Path of each reference parameter to the kind of the object it names.
    QMap<QString, Kind> references;
    /// The secret parameters (isSecretParameter()) whose value is unknown: listed by the
    /// camera as a mask, or kept nowhere. In path order; never also in parameters, so no
    /// plan sends them and no comparison holds them different.
    QStringList unknown;

    /// Marks the secret @p path as unknown; a value it held goes.
    void setUnknown(const QString &path)
    {
        parameters.remove(path);
        const auto at = std::lower_bound(unknown.begin(), unknown.end(), path);
        if (at == unknown.end() || *at != path)
            unknown.insert(at, path);
    }
    /// The settings of the group itself ("Image.DateFormat"), not of one of its objects:
    /// no token, one such object per kind at most, updated and never added or removed.
    bool groupSettings = false;

    /// Whether the object is updated under its own path, never added or removed: an image
    /// source (a fixed channel) or the settings of a group.
    bool isFixed() const { return kind == Kind::Image || groupSettings; }

    /// The object's "Name" parameter; empty when it has none.
    QString name() const { return parameters.value(QStringLiteral("Name")); }
    /// The dotted path of the object on the camera it was captured from ("Event.E2.Actions.A0").
    QString path() const;

    bool operator==(const CameraObject &other) const
    {
        return kind == other.kind && token == other.token && eventToken == other.eventToken
            && parameters == other.parameters && references == other.references && unknown == other.unknown
            && groupSettings == other.groupSettings;
    }
};

/// A parameter a capture read but could not keep, by its full dotted name, and why.
struct Omission {
    QString parameter;
    QString reason;

    bool operator==(const Omission &other) const { return parameter == other.parameter && reason == other.reason; }
};

/**
 * A camera's objects, in the order a file holds and a restore sends them: image sources,
 * motion windows, event servers, events, then actions; each kind in token order, actions
 * by their event's token, then their own.
 */
struct CameraConfiguration {
    QVector<CameraObject> objects;
    QVector<Omission> omissions;
    /// The most objects of a kind the camera holds, where it lists it (LimitProperties);
    /// the actions of all its events count together. Of a capture only, never of a file.
    QMap<Kind, int> limits;

    /// The index of the object of @p kind captured as @p token (an action: of event
    /// @p eventToken), or -1. Found through an index that follows objects appended or
    /// sorted; an object's kind and tokens are not changed in place once it is looked up.
    int indexOf(Kind kind, const QString &token, const QString &eventToken = QString()) const;
    /// Puts the objects in their order (see above).
    void sortObjects();
    /// Puts @p object at its place in that order, after the objects of the same place;
    /// returns its index. The index follows.
    int insertObject(CameraObject object);
    /// Removes the objects at @p indices (ascending); the index follows.
    void removeObjects(const QVector<int> &indices);

private:
    // An object's identity; its strings are the object's own, shared, so that the index
    // holds no text of its own per object.
    struct Key {
        Kind kind;
        QString eventToken;
        QString token;

        bool operator==(const Key &other) const
        {
            return kind == other.kind && token == other.token && eventToken == other.eventToken;
        }
        friend size_t qHash(const Key &key, size_t seed = 0) { return qHashMulti(seed, int(key.kind), key.eventToken, key.token); }
    };
    void indexFrom(qsizetype start) const;

    // Kind and tokens to index, for the first m_indexed objects: a file or a capture may
    // hold many thousands, each looked up for every action and reference.
    mutable QHash<Key, int> m_index;
    mutable qsizetype m_indexed = 0;
};

/**
 * The parameters a camera gives every new object of a kind, whatever the add sent (a new
 * motion window's Sensitivity): learned from the camera, as what an add made beyond what
 * it sent. Where a file's object lacks one, the camera's is no difference and no reason to
 * re-create the object, which would get it again.
 */
struct CameraDefaults {
    QSet<QString> parameters[KindCount];

    bool has(Kind kind, const QString &path) const { return parameters[int(kind)].contains(path); }
    bool isEmpty() const
    {
        for (const QSet<QString> &kind : parameters) {
            if (!kind.isEmpty())
                return false;
        }
        return true;
    }
    /// Learns from an object of @p kind that an add made sending @p sent: it now holds
    /// @p held, and what it holds beyond @p sent the camera gave it.
    void learn(Kind kind, const QStringList &sent, const QStringList &held);
};

/// A parameter of one kind whose value may name an object of another kind.
struct ReferenceParameter {
    Kind kind;
    const char *path;
    Kind target;
};

/// The parameters that name other objects: an action's server, an event's motion window.
/// A restore rewrites these to the tokens their targets get; adding one is one line here.
inline constexpr ReferenceParameter ReferenceParameters[] = {
    {Kind::Action, "Server", Kind::EventServer},
    {Kind::Event, "Window", Kind::Motion},
};

/**
 * A parameter outside ReferenceParameters whose value is exactly the token of another
 * captured object of a kind the camera renumbers (motion window, event server, event):
 * it may name that object, and a restore sends it unchanged.
 */
struct PossibleReference {
    /// The index of the object that holds the parameter.
    int object = -1;
    /// The full dotted name of the parameter ("Event.E0.Trigger").
    QString parameter;
    /// The index of the object its value names.
    int target = -1;

    /// "Event.E0.Trigger may refer to Motion M2", for @p configuration.
    QString text(const CameraConfiguration &configuration) const;
};

/// The possible references of @p configuration, in object and path order.
QVector<PossibleReference> possibleReferences(const CameraConfiguration &configuration);

/// Values with characters that XML 1.0 cannot carry, not even as character references.
bool isFileText(const QString &text);

/// Where a camera lists the most objects of a kind it holds.
struct LimitProperty {
    Kind kind;
    const char *name;
};

inline constexpr LimitProperty LimitProperties[] = {
    {Kind::Motion, "Properties.Motion.MaxNbrOfWindows"},
    {Kind::EventServer, "Properties.EventServers.TCP.MaxNbrOfServers"},
    {Kind::Event, "Properties.Event.MaxNbrOfEvents"},
    {Kind::Action, "Properties.Event.MaxNbrOfActions"},
};

/// The name under which a camera lists the most objects of @p kind, or null.
const char *limitProperty(Kind kind);

namespace GroupListing {

/// The group whose listing tells the camera's limits ("Properties"); a change lists it
/// beside the four groups of a capture.
QString limitsGroup();

/**
 * Takes the limits of LimitProperties from the lines of a listing of limitsGroup() into
 * @p configuration; every other line is left alone, and a value that is no count too.
 * Leading components before "Properties" ("root.") are allowed.
 */
void parseLimits(const QStringList &lines, CameraConfiguration *configuration);

/// Lines of a group listing parsed at a time: a whole group of a large camera is never
/// held as text.
inline constexpr qsizetype ParseBatch = 4096;

/// The groups a faithful capture lists, one request each, in this order: every image
/// source, motion window, event server and event (an event with its actions).
QVector<Kind> listedKinds();

/// The group parameter of the list request for @p kind ("EventServers").
QString groupOf(Kind kind);

/**
 * Adds the objects of one whole-group list reply, split into @p lines, to @p configuration:
 * every parameter below an object's token becomes a parameter of that object, under its
 * path inside the object; a setting of the group itself ("Image.DateFormat") one of the
 * group's own settings object (CameraObject::groupSettings). What cannot be kept (an event
 * server of a type the tool cannot add, a value XML cannot carry) goes to the
 * configuration's omissions, with the reason. Leading components before the group
 * ("root.") are allowed. Empty lines and "#" lines are no parameters and are skipped.
 */
void parse(Kind kind, const QStringList &lines, CameraConfiguration *configuration);

/**
 * Marks every parameter listed in ReferenceParameters whose value is the token of a
 * captured object of the target kind as a reference to it. A value that names no
 * captured object stays a plain value.
 */
void linkReferences(CameraConfiguration *configuration);

} // namespace GroupListing
} // namespace Kestrune

#endif // KESTRUNE_CAMERAOBJECTS_P_H
