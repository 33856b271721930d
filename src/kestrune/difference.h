#ifndef KESTRUNE_DIFFERENCE_H
#define KESTRUNE_DIFFERENCE_H

#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

#include "kestrune_global.h"

namespace Kestrune {

class ParameterDifferenceData;
class ObjectDifferenceData;

/**
 * One parameter of an object that differs between two configurations, "before" being
 * what is (the camera, or the first file) and "after" what is wanted (the file).
 *
 * An implicitly shared value: copies are cheap and independent. Its data stays behind a
 * pointer, so that later versions can tell more without breaking a host built against
 * this one.
 */
class KESTRUNE_EXPORT ParameterDifference
{
    Q_GADGET
    Q_PROPERTY(QString path READ path)
    Q_PROPERTY(QString beforeValue READ beforeValue)
    Q_PROPERTY(QString afterValue READ afterValue)
    Q_PROPERTY(bool hasBefore READ hasBefore)
    Q_PROPERTY(bool hasAfter READ hasAfter)
    Q_PROPERTY(QString beforeRefers READ beforeRefers)
    Q_PROPERTY(QString afterRefers READ afterRefers)

public:
    /// An empty path, with an empty value on each side.
    ParameterDifference();
    ParameterDifference(const ParameterDifference &other);
    ParameterDifference(ParameterDifference &&other) noexcept;
    ~ParameterDifference();
    ParameterDifference &operator=(const ParameterDifference &other);
    ParameterDifference &operator=(ParameterDifference &&other) noexcept;
    void swap(ParameterDifference &other) noexcept { d.swap(other.d); }
    bool operator==(const ParameterDifference &other) const;
    bool operator!=(const ParameterDifference &other) const { return !(*this == other); }

    /// The parameter's path inside the object ("Name", "Area.Left").
    QString path() const;
    void setPath(const QString &path);

    /// The values; an empty value is a value too, see hasBefore() and hasAfter().
    QString beforeValue() const;
    void setBeforeValue(const QString &value);
    QString afterValue() const;
    void setAfterValue(const QString &value);

    /// False where the object has no such parameter on that side; true by default.
    bool hasBefore() const;
    void setHasBefore(bool has);
    bool hasAfter() const;
    void setHasAfter(bool has);

    /// For a reference, the object the value names on that side ("Motion M10 \"Gate\""),
    /// otherwise empty. References are compared by what they name, not by token.
    QString beforeRefers() const;
    void setBeforeRefers(const QString &object);
    QString afterRefers() const;
    void setAfterRefers(const QString &object);

private:
    QSharedDataPointer<ParameterDifferenceData> d;
};

} // namespace Kestrune

Q_DECLARE_SHARED(Kestrune::ParameterDifference)

namespace Kestrune {

/**
 * One object that differs between two configurations (see ParameterDifference).
 *
 * An image source is paired by its token; every other object by a Name that stands once
 * on each side, then by equal content, then by its best match, so an object that was
 * renamed is one Changed object. Tokens alone are no difference: a camera numbers the
 * objects it adds its own way.
 *
 * An implicitly shared value, as ParameterDifference.
 */
class KESTRUNE_EXPORT ObjectDifference
{
    Q_GADGET
    Q_PROPERTY(Change change READ change)
    Q_PROPERTY(QString kind READ kind)
    Q_PROPERTY(QString beforePath READ beforePath)
    Q_PROPERTY(QString afterPath READ afterPath)
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(bool moved READ isMoved)
    Q_PROPERTY(QString movedFrom READ movedFrom)
    Q_PROPERTY(QString movedTo READ movedTo)
    Q_PROPERTY(QList<ParameterDifference> parameters READ parameters)

public:
    enum Change {
        Removed, ///< only before: on the camera, not in the file
        Added,   ///< only after: in the file, not on the camera
        Changed, ///< on both sides, with parameters that differ, or moved
    };
    Q_ENUM(Change)

    /// A Changed object of no kind, without parameters.
    ObjectDifference();
    ObjectDifference(const ObjectDifference &other);
    ObjectDifference(ObjectDifference &&other) noexcept;
    ~ObjectDifference();
    ObjectDifference &operator=(const ObjectDifference &other);
    ObjectDifference &operator=(ObjectDifference &&other) noexcept;
    void swap(ObjectDifference &other) noexcept { d.swap(other.d); }
    bool operator==(const ObjectDifference &other) const;
    bool operator!=(const ObjectDifference &other) const { return !(*this == other); }

    Change change() const;
    void setChange(Change change);

    /// The kind, as the element's name in a file: "Image", "Motion", "EventServer",
    /// "Event" or "Action".
    QString kind() const;
    void setKind(const QString &kind);

    /// The object's dotted path on each side ("Motion.M3", "Event.E1.Actions.A0"); empty
    /// on the side where it is not.
    QString beforePath() const;
    void setBeforePath(const QString &path);
    QString afterPath() const;
    void setAfterPath(const QString &path);

    /// Its Name, as it is wanted (after), else as it is; may be empty.
    QString name() const;
    void setName(const QString &name);

    /// An action in another event than its pair; movedFrom() and movedTo() name the two
    /// events ("Event E1 \"Day\"").
    bool isMoved() const;
    void setMoved(bool moved);
    QString movedFrom() const;
    void setMovedFrom(const QString &event);
    QString movedTo() const;
    void setMovedTo(const QString &event);

    /// The parameters that differ, by path; for a Removed or Added object all of them.
    QList<ParameterDifference> parameters() const;
    void setParameters(const QList<ParameterDifference> &parameters);

private:
    QSharedDataPointer<ObjectDifferenceData> d;
};

} // namespace Kestrune

Q_DECLARE_SHARED(Kestrune::ObjectDifference)
Q_DECLARE_METATYPE(Kestrune::ParameterDifference)
Q_DECLARE_METATYPE(Kestrune::ObjectDifference)

#endif // KESTRUNE_DIFFERENCE_H
