#include "configchange.h"

#include <QDir>
#include <QDomDocument>
#include <QTemporaryFile>
#include <QTextStream>

#include <Kestrune/configuration.h>
#include <Kestrune/kestrune.h>
#include <Kestrune/objectkinds.h>

namespace KestruneCli {

namespace {

// The kinds of object a configuration file holds, in the order people read them.
const QStringList &knownKinds()
{
    static const QStringList kinds = [] {
        QStringList elements;
        for (const Kestrune::KindName &kind : Kestrune::KindNames)
            elements.append(QString::fromLatin1(kind.element));
        return elements;
    }();
    return kinds;
}

// How people call the kinds; others keep their element name.
QString kindLabel(const QString &element)
{
    const Kestrune::KindName *kind = Kestrune::kindNameOfElement(element);
    return kind ? QString::fromLatin1(kind->label) : element;
}

QStringList kindOrder(const QStringList &present)
{
    QStringList order;
    for (const QString &kind : knownKinds()) {
        if (present.contains(kind))
            order.append(kind);
    }
    QStringList rest;
    for (const QString &kind : present) {
        if (!order.contains(kind))
            rest.append(kind);
    }
    rest.sort();
    return order + rest;
}

// An object's own text, without the objects it holds (an event's actions), after the
// kind and token of what holds it: an action that moves to another event has changed,
// the actions of a renamed event have not.
void collect(const QDomElement &element, const QString &context, QMap<QString, QStringList> *objects)
{
    QDomElement own = element.cloneNode(true).toElement();
    QList<QDomElement> held;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (knownKinds().contains(child.tagName()))
            held.append(child);
    }
    for (QDomElement child = own.firstChildElement(); !child.isNull();) {
        const QDomElement next = child.nextSiblingElement();
        if (knownKinds().contains(child.tagName()))
            own.removeChild(child);
        child = next;
    }
    QString text;
    QTextStream stream(&text);
    own.save(stream, 0);
    text = context + text;
    (*objects)[element.tagName()].append(text);
    const QString holder = context + element.tagName() + QLatin1Char(' ') + element.attribute(QStringLiteral("token"))
        + QLatin1Char('\n');
    for (const QDomElement &child : std::as_const(held))
        collect(child, holder, objects);
}

// Every object of a file by kind; a file that does not parse holds none.
QMap<QString, QStringList> objectsOf(const QByteArray &xml)
{
    QMap<QString, QStringList> objects;
    QDomDocument document;
    if (xml.isEmpty() || !document.setContent(xml))
        return objects;
    for (QDomElement element = document.documentElement().firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        // What a capture could not keep is listed in the file, but is no object.
        if (element.tagName() == QLatin1String("Omitted"))
            continue;
        collect(element, QString(), &objects);
    }
    return objects;
}

// The counts of two files of format 2 as the library pairs their objects; false when
// either is not one, or cannot be read.
bool pairedCounts(const QByteArray &before, const QByteArray &after, const QString &scratch,
                  QMap<QString, FileChange::Counts> *kinds)
{
    using Format = Kestrune::Configuration::FileFormat;
    if (Kestrune::Configuration::formatOf(before) != Format::Faithful
        || Kestrune::Configuration::formatOf(after) != Format::Faithful)
        return false;
    const QString pattern = QDir(scratch).filePath(QStringLiteral(".kestrune-version-XXXXXX.xml"));
    QTemporaryFile first(pattern);
    QTemporaryFile second(pattern);
    for (auto [file, text] : {std::pair<QTemporaryFile *, const QByteArray *>{&first, &before}, {&second, &after}}) {
        if (!file->open() || file->write(*text) != text->size() || !file->flush())
            return false;
    }
    QList<Kestrune::ObjectDifference> differences;
    if (!Kestrune::Kestrune::compareFiles(first.fileName(), second.fileName(), &differences))
        return false;
    for (const Kestrune::ObjectDifference &difference : std::as_const(differences)) {
        FileChange::Counts &counts = (*kinds)[difference.kind()];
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
    return true;
}

} // namespace

FileChange compareConfigurations(const QByteArray &before, bool hadBefore, const QByteArray &after, const QString &scratch)
{
    FileChange change;
    change.before = hadBefore;
    change.changed = !hadBefore || before != after;
    const QMap<QString, QStringList> old = objectsOf(before);
    const QMap<QString, QStringList> now = objectsOf(after);
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        change.objects.insert(it.key(), int(it.value().size()));
    if (hadBefore && change.changed && pairedCounts(before, after, scratch, &change.kinds))
        return change;
    QStringList kinds = old.keys() + now.keys();
    kinds.removeDuplicates();
    for (const QString &kind : std::as_const(kinds)) {
        QStringList removed = old.value(kind);
        int added = 0;
        for (const QString &object : now.value(kind)) {
            if (!removed.removeOne(object))
                ++added;
        }
        if (added > 0 || !removed.isEmpty())
            change.kinds.insert(kind, {added, int(removed.size()), 0});
    }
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
