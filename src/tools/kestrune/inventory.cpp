#include "inventory.h"

#include "cameraaddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace KestruneCli {

namespace {

// Inventories are written by people; one of a million lines is not.
constexpr qint64 MaxInventoryBytes = 16 * 1024 * 1024;

// Splits a line into words at blanks, honouring quotes; stops at a comment.
bool splitWords(const QString &line, QStringList *words, QString *error)
{
    QString word;
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                word += c;
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord)
                words->append(word);
            word.clear();
            inWord = false;
            continue;
        }
        // A plain run of characters is taken whole.
        if (!inWord && c != QLatin1Char('#') && c != QLatin1Char('"') && c != QLatin1Char('\'')) {
            qsizetype end = i;
            while (end < line.size() && line.at(end) != QLatin1Char(' ') && line.at(end) != QLatin1Char('\t')
                   && line.at(end) != QLatin1Char('"') && line.at(end) != QLatin1Char('\''))
                ++end;
            word = line.mid(i, end - i);
            inWord = true;
            i = int(end) - 1;
            continue;
        }
        if (c == QLatin1Char('#') && !inWord)
            break;
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            inWord = true;
            continue;
        }
        word += c;
        inWord = true;
    }
    if (!quote.isNull()) {
        *error = QStringLiteral("a quote is not closed");
        return false;
    }
    if (inWord)
        words->append(word);
    return true;
}

QString escaped(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            result += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

QString printableWord(const QString &text)
{
    const QString result = escaped(text);
    return result.size() > 80 ? result.left(77) + QLatin1String("...") : result;
}

} // namespace

bool isCameraName(const QString &name)
{
    // By hand rather than by a pattern: this runs once per line of an inventory.
    const auto plain = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
    };
    if (name.isEmpty() || name.size() > 128 || !plain(name.front()))
        return false;
    for (const QChar c : name) {
        if (!plain(c) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            return false;
    }
    return true;
}

Inventory parseInventory(const QByteArray &text, const QString &baseDirectory)
{
    Inventory inventory;
    QSet<QString> names; // folded: two names that differ only in case would share a file on some systems
    // A setting most cameras share (a user, a password file) is held once.
    QSet<QString> values;
    const auto shared = [&values](const QString &value) {
        const auto found = values.constFind(value);
        return found != values.constEnd() ? *found : *values.insert(value);
    };
    // Sized once: a table grown line by line would move every entry many times.
    const qsizetype lineCount = text.count('\n') + 1;
    inventory.cameras.reserve(lineCount);
    names.reserve(lineCount);
    QHash<size_t, int> sockets; // the hash of a camera's host and port, its index
    sockets.reserve(lineCount);
    // Line by line from the bytes: a copy of the whole text per step would be most of
    // the memory a large inventory takes.
    int number = 0;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QString line = QString::fromUtf8(text.constData() + start, end - start);
        start = end + 1;
        ++number;
        const auto fail = [&](const QString &message) {
            inventory.cameras.clear();
            inventory.sharedAddress.clear();
            inventory.error = QStringLiteral("line %1: %2").arg(number).arg(message);
            return inventory;
        };
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (!trimmed.endsWith(QLatin1Char(']')))
                return fail(QStringLiteral("a group heading ends with ']'"));
            // Group variables and groups of groups are not cameras; rather than
            // guessing what they should change, they are refused.
            const QString heading = trimmed.mid(1, trimmed.size() - 2);
            if (heading.contains(QLatin1Char(':')))
                return fail(QStringLiteral("[%1]: only plain [group] headings are read; give settings on each camera's line")
                                .arg(printableWord(heading)));
            continue;
        }
        QStringList words;
        QString problem;
        if (!splitWords(line, &words, &problem))
            return fail(problem);
        if (words.isEmpty())
            continue;

        InventoryCamera camera;
        camera.line = number;
        camera.name = words.takeFirst();
        if (!isCameraName(camera.name))
            return fail(QStringLiteral("'%1' cannot name a camera: use letters, digits, '_', '-' and '.', "
                                       "not starting with '.' or '-'")
                            .arg(printableWord(camera.name)));
        if (names.contains(camera.name.toLower()))
            return fail(QStringLiteral("camera '%1' is named twice").arg(camera.name));
        names.insert(camera.name.toLower());

        if (!words.isEmpty() && !words.first().contains(QLatin1Char('=')))
            camera.address = words.takeFirst();
        for (const QString &word : words) {
            const int equals = word.indexOf(QLatin1Char('='));
            if (equals <= 0)
                return fail(QStringLiteral("'%1' is no key=value setting").arg(printableWord(word)));
            const QString key = word.left(equals);
            const QString value = word.mid(equals + 1);
            if (key == QLatin1String("address") || key == QLatin1String("ansible_host")) {
                if (!camera.address.isEmpty())
                    return fail(QStringLiteral("camera '%1' has two addresses").arg(camera.name));
                camera.address = value;
            } else if (key == QLatin1String("user") || key == QLatin1String("ansible_user")) {
                camera.user = shared(value);
            } else if (key == QLatin1String("password-file") || key == QLatin1String("password_file")) {
                if (value.isEmpty())
                    return fail(QStringLiteral("password-file= needs a file"));
                camera.passwordFile = shared(QDir::cleanPath(QDir(baseDirectory).absoluteFilePath(value)));
            } else if (key == QLatin1String("pin")) {
                camera.pin = shared(value);
            } else if (key == QLatin1String("password") || key == QLatin1String("ansible_password")) {
                // The value is not echoed.
                return fail(QStringLiteral("a password is not kept in an inventory; use password-file=FILE"));
            } else if (!key.startsWith(QLatin1String("ansible_"))) {
                return fail(QStringLiteral("unknown setting '%1' (known: user, password-file, pin, address)")
                                .arg(printableWord(key)));
            }
        }
        if (camera.address.isEmpty())
            return fail(QStringLiteral("camera '%1' has no address").arg(camera.name));
        // An address is given to the tool as one option value; one that looks like an
        // option, or carries user information, is not an address.
        if (camera.address.startsWith(QLatin1Char('-')))
            return fail(QStringLiteral("camera '%1': '%2' is no address").arg(camera.name, printableWord(camera.address)));
        if (camera.address.contains(QLatin1Char('@')))
            return fail(QStringLiteral("camera '%1': the address takes no user information; use user= and password-file=")
                            .arg(camera.name));
        CameraAddress address;
        const QString addressProblem = parseCameraAddress(camera.address, &address);
        if (!addressProblem.isEmpty())
            return fail(QStringLiteral("camera '%1': %2").arg(camera.name, escaped(addressProblem)));
        // Two runs on one camera race each other. Keyed by a hash of host and port: the
        // keys themselves would add much to what a large inventory takes. A hash met again
        // is compared in full; two addresses of one 64-bit hash are left unchecked.
        const QString key = address.key();
        const auto found = sockets.constFind(qHash(key));
        if (found == sockets.constEnd()) {
            sockets.insert(qHash(key), int(inventory.cameras.size()));
        } else if (inventory.sharedAddress.isEmpty()) {
            const InventoryCamera &first = inventory.cameras.at(found.value());
            CameraAddress other;
            parseCameraAddress(first.address, &other);
            if (other.key() == key)
                inventory.sharedAddress =
                    QStringLiteral("line %1: camera '%2' has the address of camera '%3' on line %4 (%5): two runs on "
                                   "one camera would race each other; give the camera one name, or add "
                                   "--allow-shared-address")
                        .arg(number)
                        .arg(camera.name, first.name)
                        .arg(first.line)
                        .arg(escaped(key));
        }
        inventory.cameras.append(camera);
    }
    if (inventory.cameras.isEmpty())
        inventory.error = QStringLiteral("no camera in it");
    return inventory;
}

Inventory readInventory(const QString &path)
{
    Inventory inventory;
    QFile file(path);
    if (QFileInfo(path).isDir()) {
        inventory.error = QStringLiteral("is a directory");
        return inventory;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        inventory.error = file.errorString();
        return inventory;
    }
    const QByteArray text = file.read(MaxInventoryBytes + 1);
    if (text.size() > MaxInventoryBytes) {
        inventory.error = QStringLiteral("larger than %1 MiB").arg(MaxInventoryBytes / (1024 * 1024));
        return inventory;
    }
    return parseInventory(text, QFileInfo(path).absolutePath());
}

} // namespace KestruneCli
