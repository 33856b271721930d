#ifndef KESTRUNE_CAMERAOBJECTS_P_H
#define KESTRUNE_CAMERAOBJECTS_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <iterator>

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
 * The objects of a configuration, kept packed: each object's tokens, parameters,
 * references and unknown secrets as UTF-8 text in a few large shared blocks, with a small
 * record per object, so that a capture of millions of objects costs little more than
 * their listing. at() and iteration decode an object into a CameraObject on demand;
 * kindAt(), groupSettingsAt(), tokenAt() read a record without decoding it.
 *
 * An object is edited through operator[], which opens it: it is held decoded (with a
 * stable address) until pack() or packAll() packs it again, or removeAt(), clear(), a
 * sort or an assignment drops the list's records. Decoded copies own their text; nothing
 * outside the list points into its blocks.
 */
class ObjectList
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CameraObject;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = CameraObject;

        const_iterator() = default;
        CameraObject operator*() const { return m_list->at(m_index); }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_index;
            return before;
        }
        bool operator==(const const_iterator &other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator &other) const { return m_index != other.m_index; }
        qsizetype operator-(const const_iterator &other) const { return m_index - other.m_index; }

    private:
        friend class ObjectList;
        const_iterator(const ObjectList *list, qsizetype index)
            : m_list(list)
            , m_index(index)
        {
        }
        const ObjectList *m_list = nullptr;
        qsizetype m_index = 0;
    };

    ObjectList() = default;
    ObjectList(std::initializer_list<CameraObject> objects);

    qsizetype size() const { return m_records.size(); }
    qsizetype count() const { return m_records.size(); }
    bool isEmpty() const { return m_records.isEmpty(); }

    /// The object at @p index, decoded: a copy of its own.
    CameraObject at(qsizetype index) const;
    CameraObject first() const { return at(0); }
    CameraObject last() const { return at(size() - 1); }
    Kind kindAt(qsizetype index) const { return m_records.at(index).kind; }
    bool groupSettingsAt(qsizetype index) const { return m_records.at(index).groupSettings; }
    QString tokenAt(qsizetype index) const;
    QString eventTokenAt(qsizetype index) const;
    /// The object's "Name" parameter; empty when it has none.
    QString nameAt(qsizetype index) const;
    /// CameraObject::path() of the object at @p index.
    QString pathAt(qsizetype index) const;
    /// Whether the object at @p index holds a reference.
    bool hasReferencesAt(qsizetype index) const;
    /// The UTF-8 value of the parameter @p path (UTF-8) of the object at @p index, null when
    /// it has none, read without decoding the object; @p store holds it for an open one.
    QByteArrayView parameterBytes(qsizetype index, QByteArrayView path, QByteArray *store) const;

    /// Opens the object at @p index for editing (see above).
    CameraObject &operator[](qsizetype index);
    /// Packs the object at @p index again, when it is open; references to it go.
    void pack(qsizetype index);
    /// Packs every open object.
    void packAll();

    void append(const CameraObject &object);
    /// Inserts @p object at @p index; the objects from there move one up.
    void insert(qsizetype index, const CameraObject &object);
    /// Appends @p object open, as operator[] would leave it.
    CameraObject &appendOpen(const CameraObject &object);
    void removeAt(qsizetype index);
    void removeFirst() { removeAt(0); }
    void clear();

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }

    bool operator==(const ObjectList &other) const;
    bool operator!=(const ObjectList &other) const { return !(*this == other); }

    /// The index of the first object of @p kind captured as @p token (an action: of event
    /// @p eventToken), or -1; see CameraConfiguration::indexOf().
    int find(Kind kind, const QString &token, const QString &eventToken) const;
    /// Puts the objects in the order of CameraConfiguration.
    void sortObjects();
    /// Where @p object goes in that order: after the objects of the same place.
    qsizetype placeOf(const CameraObject &object) const;

private:
    struct Record {
        // Packed: the block and the offset of the text in it. Open: m_open[offset].
        quint32 block = 0;
        quint32 offset = 0;
        Kind kind = Kind::Image;
        bool groupSettings = false;
        bool open = false;
        bool references = false;
    };
    // The UTF-8 bytes of a packed object's token and event token, pointing into its block:
    // valid until the list changes.
    struct Identity {
        QByteArrayView token;
        QByteArrayView eventToken;
    };

    Record packed(const CameraObject &object);
    CameraObject &opened(qsizetype index, CameraObject object);
    const char *textOf(const Record &record) const;
    Identity identityOf(qsizetype index, QByteArray *tokenStore, QByteArray *eventStore) const;
    void unindex() const;
    void indexAll() const;
    void indexOne(qsizetype index) const;

    QVector<Record> m_records;
    // Blocks of packed text, each filled up to its capacity and never moved.
    QList<QByteArray> m_blocks;
    // Open objects, at stable addresses; free places are reused.
    std::deque<CameraObject> m_open;
    QVector<quint32> m_freeOpen;

    // Kind and tokens to index, open addressing (-1 free), for the first m_indexed objects.
    mutable QVector<qint32> m_table;
    // The top byte of each slot's hash: most probes end there, without reading the text.
    mutable QVector<quint8> m_tags;
    mutable qsizetype m_indexed = 0;
};

/**
 * A camera's objects, in the order a file holds and a restore sends them: image sources,
 * motion windows, event servers, events, then actions; each kind in token order, actions
 * by their event's token, then their own.
 */
struct CameraConfiguration {
    ObjectList objects;
    QVector<Omission> omissions;
    /// The most objects of a kind the camera holds, where it lists it (LimitProperties);
    /// the actions of all its events count together. Of a capture only, never of a file.
    QMap<Kind, int> limits;

    /// The index of the object of @p kind captured as @p token (an action: of event
    /// @p eventToken), or -1. Found through an index that follows objects appended or
    /// sorted; an object's kind and tokens are not changed in place once it is looked up.
    int indexOf(Kind kind, const QString &token, const QString &eventToken = QString()) const
    {
        return objects.find(kind, token, eventToken);
    }
    /// Puts the objects in their order (see above).
    void sortObjects() { objects.sortObjects(); }
    /// Puts @p object at its place in that order, after the objects of the same place;
    /// returns its index. The index follows.
    int insertObject(const CameraObject &object);
    /// Removes the objects at @p indices (ascending); the index follows.
    void removeObjects(const QVector<int> &indices);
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
    /// As a host keeps them: each kind's parameters, sorted, by its element name ("Motion").
    QMap<QString, QStringList> toMap() const;
    /// From a host's toMap(); an unknown kind, and the image sources (never added), are left out.
    static CameraDefaults fromMap(const QMap<QString, QStringList> &defaults);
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
