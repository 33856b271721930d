#ifndef KESTRUNE_CLI_INVENTORY_H
#define KESTRUNE_CLI_INVENTORY_H

#include <QList>
#include <QString>
#include <QStringList>

namespace KestruneCli {

// One camera of an inventory file.
struct InventoryCamera {
    QString name;         // also the name of its file in a backup folder
    QString address;      // HOST[:PORT] or, where the tool takes them, a URL
    QString user;         // empty: the shared --user
    QString passwordFile; // empty: the shared password; made absolute
    QString pin;          // empty: none
    QStringList groups;   // the groups that name it, in the file's order; not "all" or "ungrouped"
    int line = 0;
};

// A group of an inventory: its cameras (indexes into Inventory::cameras) and the groups
// it holds.
struct InventoryGroup {
    QString name;
    QList<int> cameras;
    QStringList children;
};

// An inventory is an Ansible INI inventory, or the tool's shorter form of it:
//
//     NAME ADDRESS [key=value ...]
//     NAME address=ADDRESS [key=value ...]
//     [group]  [group:vars] key=value lines  [group:children] group names
//
// Keys: address, user, password-file (or password_file), pin, and the collection's
// camera_address, camera_port, camera_user, camera_password_file and camera_pin for the
// same; ansible_host and ansible_user stand for an address and a user not given
// otherwise; other ansible_* keys are ignored, so one file serves both. Group variables
// apply as Ansible ranks them ("all", then by depth and name, a camera's own line
// last). Values may be quoted with "..." or '...'. "#" at the start of a line or after a
// blank starts a comment, so does ";" at the start of a line. A relative password file
// is relative to the inventory.
struct Inventory {
    QList<InventoryCamera> cameras;
    QString error; // empty when the whole file was read
    // The first two cameras that share one address (host and port, whatever the scheme),
    // with their lines; empty when each camera has an address of its own.
    QString sharedAddress;
    QList<InventoryGroup> groups; // "all" and "ungrouped" among them
};

// Reads @p text; @p baseDirectory resolves relative password files.
Inventory parseInventory(const QByteArray &text, const QString &baseDirectory);

// The cameras an Ansible --limit pattern picks, in the inventory's order: groups and
// names apart by "," or ":", "&" before a term that must match too, "!" before one
// that takes away, wildcards and "~REGEX". A term that names nothing, or a pattern that
// leaves no camera, sets @p error.
QList<InventoryCamera> selectCameras(const Inventory &inventory, const QString &pattern, QString *error);

// Reads the file at @p path.
Inventory readInventory(const QString &path);

// Whether @p name can name a camera and its backup file: letters, digits, "_", "-"
// and ".", not starting with "." or "-", at most 128 characters.
bool isCameraName(const QString &name);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_INVENTORY_H
