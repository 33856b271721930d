#ifndef KESTRUNE_CLI_KNOWNCAMERAS_H
#define KESTRUNE_CLI_KNOWNCAMERAS_H

#include <QByteArray>
#include <QList>
#include <QString>

namespace KestruneCli {

// "sha256:" and the SHA-256 digest in pairs of upper-case hex digits joined by ":",
// the way openssl x509 -noout -fingerprint -sha256 prints it.
QString formatFingerprint(const QByteArray &sha256);

// The 32 bytes of "sha256:HEX", HEX with or without ":" between the pairs, in either
// case; an empty array for anything else.
QByteArray parseFingerprint(const QString &text);

// The cameras whose certificate the user chose to trust, like SSH's known hosts: one
// line per camera, "HOST:PORT sha256:HEX", "#" starting a comment line. The tool only
// ever appends to it; a person edits it to forget a camera.
class KnownCameras
{
public:
    // $KESTRUNE_KNOWN_CAMERAS when set, else kestrune/known_cameras in the user's
    // configuration folder ($XDG_CONFIG_HOME, by default ~/.config).
    static QString defaultPath();

    explicit KnownCameras(const QString &path);

    QString path() const { return m_path; }

    // Reads the file; one that does not exist yet holds no camera. False, with
    // @p error set, when it cannot be read or a line is damaged.
    bool load(QString *error);

    // The recorded fingerprint of the camera at @p address ("HOST:PORT"), or an empty array.
    QByteArray fingerprint(const QString &address) const;
    // The file's line number of that record, 0 when there is none.
    int lineNumber(const QString &address) const;

    // Appends a record, making the folder and the file (readable by the user only) if
    // needed. False, with @p error set, when that fails.
    bool add(const QString &address, const QByteArray &sha256, QString *error);

private:
    struct Entry {
        QString address;
        QByteArray sha256;
        int line = 0;
    };

    QString m_path;
    QList<Entry> m_entries;
};

} // namespace KestruneCli

#endif // KESTRUNE_CLI_KNOWNCAMERAS_H
