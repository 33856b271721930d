#ifndef KESTRUNE_CLI_INVENTORY_H
#define KESTRUNE_CLI_INVENTORY_H

#include <QList>
#include <QString>

namespace KestruneCli {

// One camera of an inventory file.
struct InventoryCamera {
    QString name;         // also the name of its file in a backup folder
    QString address;      // HOST[:PORT] or, where the tool takes them, a URL
    QString user;         // empty: the shared --user
    QString passwordFile; // empty: the shared password; made absolute
    QString pin;          // empty: none
    int line = 0;
};

// An inventory is a text file with one camera per line, in the shape of an Ansible INI
// host line:
//
//     NAME ADDRESS [key=value ...]
//     NAME address=ADDRESS [key=value ...]
//
// Keys: user, password-file (or password_file), pin, address; ansible_host and
// ansible_user stand for address and user, other ansible_* keys are ignored, so one
// file can serve both. Values may be quoted with "..." or '...'. "#" at the start of
// a line or after a blank starts a comment, so does ";" at the start of a line.
// "[group]" lines are skipped. A relative password-file is relative to the inventory.
struct Inventory {
    QList<InventoryCamera> cameras;
    QString error; // empty when the whole file was read
    // The first two cameras that share one address (host and port, whatever the scheme),
    // with their lines; empty when each camera has an address of its own.
    QString sharedAddress;
};

// Reads @p text; @p baseDirectory resolves relative password files.
Inventory parseInventory(const QByteArray &text, const QString &baseDirectory);

// Reads the file at @p path.
Inventory readInventory(const QString &path);

// Whether @p name can name a camera and its backup file: letters, digits, "_", "-"
// and ".", not starting with "." or "-", at most 128 characters.
bool isCameraName(const QString &name);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_INVENTORY_H
