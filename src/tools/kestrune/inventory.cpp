#include "inventory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

QString printableWord(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            result += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result.size() > 80 ? result.left(77) + QLatin1String("...") : result;
}

} // namespace

bool isCameraName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$"));
    return pattern.match(name).hasMatch();
}

Inventory parseInventory(const QByteArray &text, const QString &baseDirectory)
{
    Inventory inventory;
    QSet<QString> names; // folded: two names that differ only in case would share a file on some systems
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        const int number = index + 1;
        const auto fail = [&](const QString &message) {
            inventory.cameras.clear();
            inventory.error = QStringLiteral("line %1: %2").arg(number).arg(message);
            return inventory;
        };
        QString line = lines.at(index);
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
                camera.user = value;
            } else if (key == QLatin1String("password-file") || key == QLatin1String("password_file")) {
                if (value.isEmpty())
                    return fail(QStringLiteral("password-file= needs a file"));
                camera.passwordFile = QDir::cleanPath(QDir(baseDirectory).absoluteFilePath(value));
            } else if (key == QLatin1String("pin")) {
                camera.pin = value;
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
