#ifndef KESTRUNE_CLI_CONFIGCHANGE_H
#define KESTRUNE_CLI_CONFIGCHANGE_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace KestruneCli {

// How one camera's file changed between two versions, counted per kind of object (the
// element name in the file). An object that changed counts as one removed and one added.
struct FileChange {
    bool before = false; // there was an earlier version
    bool changed = false;
    QMap<QString, QPair<int, int>> kinds; // kind: added, removed
    QMap<QString, int> objects;           // kind: objects in the new version
};

FileChange compareConfigurations(const QByteArray &before, bool hadBefore, const QByteArray &after);

// "motion windows +1 -0, events +1 -1", or "new: 3 motion windows, ...".
QString describeChange(const FileChange &change);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CONFIGCHANGE_H
