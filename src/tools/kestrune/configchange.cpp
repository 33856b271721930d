#include "configchange.h"

#include <QHash>

#include <Kestrune/configuration.h>
#include <Kestrune/objectkinds.h>

namespace KestruneCli {

namespace {

using Kestrune::Configuration;
using Kestrune::ConfigurationObject;

// How people call the kinds; others keep their element name.
QString kindLabel(const QString &element)
{
    const Kestrune::KindName *kind = Kestrune::kindNameOfElement(element);
    return kind ? QString::fromLatin1(kind->label) : element;
}

// The kinds in the order people read them, then any other in the order of its name.
QStringList kindOrder(const QStringList &present)
{
    QStringList order;
    for (const Kestrune::KindName &kind : Kestrune::KindNames) {
        const QString element = QString::fromLatin1(kind.element);
        if (present.contains(element))
            order.append(element);
    }
    QStringList rest;
    for (const QString &kind : present) {
        if (!order.contains(kind))
            rest.append(kind);
    }
    rest.sort();
    return order + rest;
}

// A file's objects; a file that does not read holds none.
Configuration read(const QByteArray &text)
{
    Configuration configuration;
    if (!text.isEmpty() && !configuration.read(text))
        return Configuration();
    return configuration;
}

// An object's own content, after its token and its event's: an action that moves to another
// event has changed, the actions of a renamed event have not.
QString content(const ConfigurationObject &object)
{
    QString text = object.token() + QLatin1Char('\n') + object.eventToken() + QLatin1Char('\n');
    const QMap<QString, QString> parameters = object.parameters();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        text += it.key();
        if (object.isReference(it.key()))
            text += QLatin1Char('>') + ConfigurationObject::kindName(object.referenceKind(it.key()));
        text += QLatin1Char('=') + it.value() + QLatin1Char('\n');
    }
    for (const QString &secret : object.unknownSecrets())
        text += secret + QLatin1String("?\n");
    return text;
}

// Of objects that have no identity to pair them by: what stands only on one side, as many
// times as it does.
void countUnpaired(const Configuration &before, const Configuration &after, QMap<QString, FileChange::Counts> *kinds)
{
    QHash<QString, int> held[Kestrune::KindCount];
    for (const ConfigurationObject &object : before.objects())
        ++held[int(object.kind())][content(object)];
    int added[Kestrune::KindCount] = {};
    for (const ConfigurationObject &object : after.objects()) {
        int &count = held[int(object.kind())][content(object)];
        if (count > 0)
            --count;
        else
            ++added[int(object.kind())];
    }
    for (const Kestrune::KindName &kind : Kestrune::KindNames) {
        int removed = 0;
        for (const int count : std::as_const(held[int(kind.kind)]))
            removed += count;
        if (added[int(kind.kind)] > 0 || removed > 0)
            kinds->insert(QString::fromLatin1(kind.element), {added[int(kind.kind)], removed, 0});
    }
}

} // namespace

FileChange compareConfigurations(const QByteArray &before, bool hadBefore, const QByteArray &after)
{
    FileChange change;
    change.before = hadBefore;
    change.changed = !hadBefore || before != after;
    // Nothing is read of an unchanged file: most cameras of a night's run.
    if (hadBefore && !change.changed)
        return change;
    const Configuration now = read(after);
    if (!hadBefore) {
        // The settings of a group count among its kind's objects, as the file holds them.
        for (const ConfigurationObject &object : now.objects())
            ++change.objects[ConfigurationObject::kindName(object.kind())];
        return change;
    }
    const Configuration old = read(before);
    // Of two files of format 2, objects are paired by identity, as diff pairs them.
    if (Configuration::formatOf(before) == Configuration::FileFormat::Faithful
        && Configuration::formatOf(after) == Configuration::FileFormat::Faithful) {
        for (const Kestrune::ObjectDifference &difference : Configuration::compare(old, now)) {
            FileChange::Counts &counts = change.kinds[difference.kind()];
            switch (difference.change()) {
            case Kestrune::ObjectDifference::Added:
                ++counts.added;
                break;
            case Kestrune::ObjectDifference::Removed:
                ++counts.removed;
                break;
            case Kestrune::ObjectDifference::Changed:
                ++counts.changed;
                break;
            }
        }
        return change;
    }
    countUnpaired(old, now, &change.kinds);
    return change;
}

QString describeChange(const FileChange &change)
{
    QStringList parts;
    if (!change.before) {
        for (const QString &kind : kindOrder(change.objects.keys()))
            parts.append(QStringLiteral("%1 %2").arg(change.objects.value(kind)).arg(kindLabel(kind)));
        return QStringLiteral("new: %1").arg(parts.isEmpty() ? QStringLiteral("no objects") : parts.join(QLatin1String(", ")));
    }
    if (!change.changed)
        return QStringLiteral("unchanged");
    for (const QString &kind : kindOrder(change.kinds.keys())) {
        const FileChange::Counts counts = change.kinds.value(kind);
        parts.append(QStringLiteral("%1 +%2 -%3 ~%4").arg(kindLabel(kind)).arg(counts.added).arg(counts.removed).arg(counts.changed));
    }
    // The same objects in another order, or another layout of the same file.
    return parts.isEmpty() ? QStringLiteral("changed: the same objects, written differently")
                           : QStringLiteral("changed: %1").arg(parts.join(QLatin1String(", ")));
}

} // namespace KestruneCli
