#ifndef KESTRUNE_CLI_CONFIGCHANGE_H
#define KESTRUNE_CLI_CONFIGCHANGE_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace KestruneCli {

// How one camera's file changed between two versions, counted per kind of object (the
// element name in the file). Two files of format 2 are compared as diff compares them:
// each object paired by identity (not by token) is changed or not, the rest added or
// removed. Of files of the first format, which record no identity, an object that
// changed counts as one removed and one added.
struct FileChange {
    struct Counts {
        int added = 0;
        int removed = 0;
        int changed = 0;
    };
    bool before = false; // there was an earlier version
    bool changed = false;
    QMap<QString, Counts> kinds; // kind: its counts, for the kinds with any
    QMap<QString, int> objects;  // kind: objects in the new version, of a new file
};

// Read into the library's model and compared there: nothing is written.
FileChange compareConfigurations(const QByteArray &before, bool hadBefore, const QByteArray &after);

// "motion windows +1 -0 ~2, events +0 -1 ~0" (added, removed, changed), or "new: 3 motion
// windows, ...".
QString describeChange(const FileChange &change);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CONFIGCHANGE_H
