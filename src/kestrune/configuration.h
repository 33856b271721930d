#ifndef KESTRUNE_CONFIGURATION_H
#define KESTRUNE_CONFIGURATION_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

#include "difference.h"
#include "kestrune_global.h"
#include "kestrunetypes.h"

namespace Kestrune {

class ConfigurationObjectData;
class ConfigurationData;

/**
 * One camera object of a Configuration: its kind, its token on the camera it was captured
 * from, an action's event, its parameters by path inside the object ("Name",
 * "Area.Left"), and which of them name other objects (references). A value: copies are
 * cheap and independent.
 */
class KESTRUNE_EXPORT ConfigurationObject
{
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(QString token READ token)
    Q_PROPERTY(QString eventToken READ eventToken)
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString path READ path)

public:
    /// The kinds of object, in the order of a file (Kestrune::Kind).
    using Kind = ::Kestrune::Kind;

    /// A null object: what a lookup gives that finds nothing.
    ConfigurationObject();
    ConfigurationObject(const ConfigurationObject &other);
    ConfigurationObject(ConfigurationObject &&other) noexcept;
    ~ConfigurationObject();
    ConfigurationObject &operator=(const ConfigurationObject &other);
    ConfigurationObject &operator=(ConfigurationObject &&other) noexcept;
    bool operator==(const ConfigurationObject &other) const;
    bool operator!=(const ConfigurationObject &other) const { return !(*this == other); }

    bool isNull() const;
    Kind kind() const;
    /// "I0", "M3", "T1", "E2"; for an action "A0". Empty for the settings of a group.
    QString token() const;
    /// Whether the object holds the settings of its group itself ("Image.DateFormat"), not
    /// of one of the group's objects; path() is then the group ("Image").
    bool isGroupSettings() const;
    /// Actions only: the token of their event ("E2"); empty otherwise.
    QString eventToken() const;
    /// The "Name" parameter; empty when there is none.
    QString name() const;
    /// The dotted path on the camera it was captured from ("Motion.M3", "Event.E2.Actions.A0").
    QString path() const;
    /// The kind as a file's element names it: "Image", "Motion", "EventServer", "Event", "Action".
    static QString kindName(Kind kind);

    /// Every parameter, path to value, in path order.
    QMap<QString, QString> parameters() const;
    QStringList parameterPaths() const;
    bool hasParameter(const QString &path) const;
    QString parameter(const QString &path) const;
    /**
     * The secret parameters (isSecretParameter()) whose value is unknown, in path order:
     * the camera listed them masked ("******"), or a file marks them so. They are not
     * among parameters(): nothing sends them, and a comparison takes them as held alike.
     */
    QStringList unknownSecrets() const;
    /// The paths of the parameters that name another object of the configuration.
    QStringList referencePaths() const;
    bool isReference(const QString &path) const;
    /// The kind of object the reference @p path names (Motion for an event's window).
    Kind referenceKind(const QString &path) const;

private:
    friend class Configuration;
    friend class ConfigurationData;
    QSharedDataPointer<ConfigurationObjectData> d;
};

/**
 * The configuration of one camera: what a capture reads, a file holds, a compare, a plan
 * and an apply work on. An implicitly shared value: a copy costs a reference count, and a
 * change to one copy never shows in another.
 *
 * Objects stand in file order: image sources, motion windows, event servers, events, then
 * actions; each kind in token order, actions by their event's token, then their own. Look-ups
 * by kind and token, and by name, are hashed.
 *
 * It can be edited (setParameter(), setReference(), removeParameter(), addObject(),
 * removeObject()), and every edit keeps it a configuration a file may hold: tokens unique
 * within a kind (an action's within its event), every reference naming an object it holds,
 * names and values a file can carry, image sources and the settings of a group neither
 * added nor removed, every action in an event. An edit that would break one of these is
 * refused, with the reason, and changes nothing. An object is named by its kind and token
 * (an action also by its event), as object() finds it, or by what a look-up gave; the
 * settings of a group by the object objects(kind) gives for them. A configuration of the
 * first format, whose objects have no tokens, cannot be edited.
 */
class KESTRUNE_EXPORT Configuration
{
    Q_GADGET

public:
    /// The formats of a configuration file (Kestrune::FileFormat).
    using FileFormat = ::Kestrune::FileFormat;

    /// An empty configuration.
    Configuration();
    Configuration(const Configuration &other);
    Configuration(Configuration &&other) noexcept;
    ~Configuration();
    Configuration &operator=(const Configuration &other);
    Configuration &operator=(Configuration &&other) noexcept;
    bool operator==(const Configuration &other) const;
    bool operator!=(const Configuration &other) const { return !(*this == other); }

    /// The format of a file's text, by its root element; the one place that decides it.
    static FileFormat formatOf(const QByteArray &data);
    /// formatOf() of the file at @p path, read only up to its root element; Unknown for a
    /// file that cannot be read.
    static FileFormat formatOfFile(const QString &path);

    /**
     * Reads a configuration file of either format, streamed (no document is held); formatOf()
     * decides which. Returns false, leaving this configuration as it was, with the reason in
     * @p error ("line 12: ..."), for a file that must not load.
     *
     * A file of the first format gives its objects by kind, each kind in file order, with
     * their parameters by element name and no tokens: token() and eventToken() are empty
     * (the format records neither, nor which event an action belongs to), so object(),
     * eventOf() and actionsOf() find nothing, and no parameter is a reference. Not kept: group
     * elements without parameters, the order of kinds within the file, comments, and
     * whatever Config's reader does not read either.
     */
    bool read(const QByteArray &data, QString *error = nullptr);
    /// read() of the file at @p path; the reason names the file.
    bool load(const QString &path, QString *error = nullptr);
    /// The file text of the faithful format, written as it streams from the objects.
    QByteArray toFaithfulFile() const;
    /**
     * The file text of the first format, written as it streams from the objects: byte for
     * byte what Config::saveConfig() writes after a capture of their parameter maps, so a
     * first-format file read and written again is the same file. Tokens, an action's event
     * and references are not written; nor are the parameters Config would not store.
     */
    QByteArray toFirstFormatFile() const;
    /// Writes toFaithfulFile() as Config::saveConfig() writes (whole or not at all, 0600).
    bool save(const QString &path, QString *error = nullptr) const;
    /// save() in @p format: toFirstFormatFile() for First; Unknown writes nothing.
    bool save(const QString &path, FileFormat format, QString *error = nullptr) const;

    /// The format its objects came from: First for read() of a file of the first format and
    /// for a capture in that format (Camera::capture(FileFormat::First)), whose objects have
    /// no tokens; Faithful for every other configuration, an empty one too.
    FileFormat format() const;
    /// The first name or value a camera that reads @p charset ("ISO-8859-1", "UTF-8";
    /// see Camera::cameraCharset()) cannot hold, with its object and parameter; empty
    /// when it can hold them all.
    QString charsetProblem(const QString &charset) const;
    /// Why a restore of this configuration cannot go onto @p camera once a reset emptied
    /// it: it adds more objects of a kind than the camera lists as its limit. @p camera is
    /// a capture that read the limits (CaptureJob::setReadsLimits()); empty when
    /// everything fits or the camera lists no limit.
    QString limitProblem(const Configuration &camera) const;

    bool isEmpty() const;
    int count() const;
    /// How many objects of @p kind it holds.
    int count(ConfigurationObject::Kind kind) const;
    /// Every object, in file order.
    QList<ConfigurationObject> objects() const;
    /// The objects of @p kind, in file order.
    QList<ConfigurationObject> objects(ConfigurationObject::Kind kind) const;
    /// The object of @p kind captured as @p token (an action: in event @p eventToken), or null;
    /// null for an empty token.
    ConfigurationObject object(ConfigurationObject::Kind kind, const QString &token,
                               const QString &eventToken = QString()) const;
    /// The objects of @p kind whose Name is @p name, in file order.
    QList<ConfigurationObject> objectsNamed(ConfigurationObject::Kind kind, const QString &name) const;
    /// An action's event, or null.
    ConfigurationObject eventOf(const ConfigurationObject &action) const;
    /// An event's actions, in token order.
    QList<ConfigurationObject> actionsOf(const ConfigurationObject &event) const;
    /// The object the reference parameter @p path of @p object names, or null.
    ConfigurationObject referredObject(const ConfigurationObject &object, const QString &path) const;

    /**
     * Sets the parameter @p path of @p object to @p value, adding it if the object has none.
     * A reference stays one and must then name an object of its kind (setReference());
     * a parameter that names other objects (an event's "Window", an action's "Server")
     * becomes a reference when @p value is the token of such an object, as a capture reads
     * it. A secret parameter (isSecretParameter()) set to a camera's mask ("******") is
     * unknown, as a capture keeps it.
     */
    bool setParameter(const ConfigurationObject &object, const QString &path, const QString &value,
                      QString *error = nullptr);
    /// Makes the parameter @p path of @p object a reference to @p target, another object of
    /// this configuration: a motion window, an event server or an event.
    bool setReference(const ConfigurationObject &object, const QString &path, const ConfigurationObject &target,
                      QString *error = nullptr);
    /// Removes the parameter @p path (a value, a reference or an unknown secret) from @p object.
    bool removeParameter(const ConfigurationObject &object, const QString &path, QString *error = nullptr);
    /**
     * Adds an object of @p kind with @p parameters, under the next token of its kind (an
     * action: of @p event's actions, an event of this configuration), and returns it; a null
     * object when it is refused. Its parameters are read as setParameter() reads them.
     * Image sources are the camera's fixed channels: none is added.
     */
    ConfigurationObject addObject(ConfigurationObject::Kind kind, const QMap<QString, QString> &parameters,
                                  const ConfigurationObject &event = ConfigurationObject(), QString *error = nullptr);
    /// Removes @p object, an event with its actions. Refused for an image source, the
    /// settings of a group, and an object that another one refers to.
    bool removeObject(const ConfigurationObject &object, QString *error = nullptr);

    /**
     * What turns @p before into @p after, object by object, as a compare job finds it
     * (CompareJob::differences(), Kestrune::compareFiles()): objects paired by identity,
     * not by token, in the order of a file. Sends nothing and reads no file.
     */
    static QList<ObjectDifference> compare(const Configuration &before, const Configuration &after);

    /// What the capture read but could not keep, one "parameter: reason" each.
    QStringList omissions() const;
    /// The parameters outside the table of references whose value is another object's
    /// token, which a restore does not rewrite: "Event.E0.Trigger may refer to Motion M2"
    /// each, as Kestrune::possibleReferences() lists them after a capture.
    QStringList possibleReferences() const;

private:
    friend class ConfigurationData;
    QSharedDataPointer<ConfigurationData> d;
};

} // namespace Kestrune

Q_DECLARE_METATYPE(Kestrune::Configuration)
Q_DECLARE_METATYPE(Kestrune::ConfigurationObject)

#endif // KESTRUNE_CONFIGURATION_H
