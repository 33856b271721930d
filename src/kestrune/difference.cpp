/*
 * Holds the results of a comparison as two implicitly shared values, where an object's difference
 * carries a list of parameter differences. Getters read through a const pointer and leave the data
 * shared, while setters go through the non-const one, which first copies the data if another value
 * still uses it. Each setter writes one field and checks or adjusts no other, so whoever fills a
 * value in must keep its fields consistent.
 */
#include "difference.h"

namespace Kestrune {

// The implicit copy constructor is what a detach uses: it copies the fields, while QSharedData
// starts the copy with its own reference count.
class ParameterDifferenceData : public QSharedData
{
public:
    bool operator==(const ParameterDifferenceData &other) const
    {
        // The flags count as well as the values: an empty value that is present differs from a
        // missing parameter, though both strings are empty.
        return path == other.path && before == other.before && after == other.after && hasBefore == other.hasBefore
            && hasAfter == other.hasAfter && beforeRefers == other.beforeRefers && afterRefers == other.afterRefers;
    }

    QString path;
    QString before;
    QString after;
    // Storing a value never changes these flags, so a side without the parameter needs an explicit
    // setHasBefore(false) or setHasAfter(false).
    bool hasBefore = true;
    bool hasAfter = true;
    QString beforeRefers;
    QString afterRefers;
};

class ObjectDifferenceData : public QSharedData
{
public:
    bool operator==(const ObjectDifferenceData &other) const
    {
        // The lists compare element by element, so the same parameter differences in another order
        // make the objects unequal.
        return change == other.change && kind == other.kind && before == other.before && after == other.after
            && name == other.name && moved == other.moved && movedFrom == other.movedFrom && movedTo == other.movedTo
            && parameters == other.parameters;
    }

    ObjectDifference::Change change = ObjectDifference::Changed;
    QString kind;
    QString before;
    QString after;
    QString name;
    bool moved = false;
    QString movedFrom;
    QString movedTo;
    QList<ParameterDifference> parameters;
};

ParameterDifference::ParameterDifference()
    : d(new ParameterDifferenceData)
{
}

// Defaulted here rather than in the header, because copying and destroying the shared pointer
// needs the complete data class. A moved-from value may hold no data, so assign to it before
// calling its getters or setters.
ParameterDifference::ParameterDifference(const ParameterDifference &other) = default;
ParameterDifference::ParameterDifference(ParameterDifference &&other) noexcept = default;
ParameterDifference::~ParameterDifference() = default;
ParameterDifference &ParameterDifference::operator=(const ParameterDifference &other) = default;
ParameterDifference &ParameterDifference::operator=(ParameterDifference &&other) noexcept = default;

bool ParameterDifference::operator==(const ParameterDifference &other) const
{
    // Copies that still share their data are equal without a look at the fields.
    return d == other.d || *d == *other.d;
}

QString ParameterDifference::path() const
{
    return d->path;
}

void ParameterDifference::setPath(const QString &path)
{
    // With b a copy of a and both paths "Name", b.setPath("Area.Left") detaches b first, so a
    // still answers "Name".
    d->path = path;
}

QString ParameterDifference::beforeValue() const
{
    return d->before;
}

void ParameterDifference::setBeforeValue(const QString &value)
{
    d->before = value;
}

QString ParameterDifference::afterValue() const
{
    return d->after;
}

void ParameterDifference::setAfterValue(const QString &value)
{
    d->after = value;
}

bool ParameterDifference::hasBefore() const
{
    return d->hasBefore;
}

void ParameterDifference::setHasBefore(bool has)
{
    d->hasBefore = has;
}

bool ParameterDifference::hasAfter() const
{
    return d->hasAfter;
}

void ParameterDifference::setHasAfter(bool has)
{
    d->hasAfter = has;
}

QString ParameterDifference::beforeRefers() const
{
    return d->beforeRefers;
}

void ParameterDifference::setBeforeRefers(const QString &object)
{
    d->beforeRefers = object;
}

QString ParameterDifference::afterRefers() const
{
    return d->afterRefers;
}

void ParameterDifference::setAfterRefers(const QString &object)
{
    d->afterRefers = object;
}

ObjectDifference::ObjectDifference()
    : d(new ObjectDifferenceData)
{
}

ObjectDifference::ObjectDifference(const ObjectDifference &other) = default;
ObjectDifference::ObjectDifference(ObjectDifference &&other) noexcept = default;
ObjectDifference::~ObjectDifference() = default;
ObjectDifference &ObjectDifference::operator=(const ObjectDifference &other) = default;
ObjectDifference &ObjectDifference::operator=(ObjectDifference &&other) noexcept = default;

bool ObjectDifference::operator==(const ObjectDifference &other) const
{
    return d == other.d || *d == *other.d;
}

ObjectDifference::Change ObjectDifference::change() const
{
    return d->change;
}

void ObjectDifference::setChange(Change change)
{
    d->change = change;
}

QString ObjectDifference::kind() const
{
    return d->kind;
}

void ObjectDifference::setKind(const QString &kind)
{
    d->kind = kind;
}

QString ObjectDifference::beforePath() const
{
    return d->before;
}

void ObjectDifference::setBeforePath(const QString &path)
{
    d->before = path;
}

QString ObjectDifference::afterPath() const
{
    return d->after;
}

void ObjectDifference::setAfterPath(const QString &path)
{
    d->after = path;
}

QString ObjectDifference::name() const
{
    return d->name;
}

void ObjectDifference::setName(const QString &name)
{
    d->name = name;
}

bool ObjectDifference::isMoved() const
{
    return d->moved;
}

void ObjectDifference::setMoved(bool moved)
{
    // Clearing the flag leaves movedFrom and movedTo as they were, and both still count in a
    // comparison.
    d->moved = moved;
}

QString ObjectDifference::movedFrom() const
{
    return d->movedFrom;
}

void ObjectDifference::setMovedFrom(const QString &event)
{
    d->movedFrom = event;
}

QString ObjectDifference::movedTo() const
{
    return d->movedTo;
}

void ObjectDifference::setMovedTo(const QString &event)
{
    d->movedTo = event;
}

QList<ParameterDifference> ObjectDifference::parameters() const
{
    return d->parameters;
}

void ObjectDifference::setParameters(const QList<ParameterDifference> &parameters)
{
    // The list is kept in the order given, without sorting, so the caller must supply it by path.
    // Editing a list got from parameters() changes nothing here until it is set again.
    d->parameters = parameters;
}

} // namespace Kestrune
