#include "inventory.h"

#include "cameraaddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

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

namespace {

// What an inventory's keys set. The tool's own keys and the collection's camera_*
// variables name the same settings; ansible_host and ansible_user stand in for an
// address and a user that are not given otherwise.
enum Setting { Address, Port, User, PasswordFile, Pin, AnsibleHost, AnsibleUser, SettingCount };
constexpr int Ignored = -1;
constexpr int Unknown = -2;
constexpr int PasswordKey = -3;

int settingOf(const QString &key)
{
    if (key == QLatin1String("address") || key == QLatin1String("camera_address"))
        return Address;
    if (key == QLatin1String("camera_port"))
        return Port;
    if (key == QLatin1String("user") || key == QLatin1String("camera_user"))
        return User;
    if (key == QLatin1String("password-file") || key == QLatin1String("password_file")
        || key == QLatin1String("camera_password_file"))
        return PasswordFile;
    if (key == QLatin1String("pin") || key == QLatin1String("camera_pin"))
        return Pin;
    if (key == QLatin1String("ansible_host"))
        return AnsibleHost;
    if (key == QLatin1String("ansible_user"))
        return AnsibleUser;
    if (key == QLatin1String("password") || key == QLatin1String("camera_password")
        || key == QLatin1String("ansible_password"))
        return PasswordKey;
    return key.startsWith(QLatin1String("ansible_")) ? Ignored : Unknown;
}

QString settingProblem(int setting, const QString &key)
{
    if (setting == PasswordKey) // the value is not echoed
        return QStringLiteral("a password is not kept in an inventory; use password-file=FILE (or camera_password_file=)");
    return QStringLiteral("unknown setting '%1' (known: address, user, password-file, pin, their camera_* names, "
                          "camera_port, ansible_host, ansible_user; other ansible_* keys are ignored)")
        .arg(printableWord(key));
}

struct Variable {
    int setting;
    QString value;
};

struct GroupData {
    QString name;
    QList<int> hosts; // indexes of cameras
    QStringList children;
    QList<Variable> variables;
    int depth = 1; // "all" is 0, a group of nobody's 1, a child one more than its deepest parent
};

// The section headings of an INI inventory: [group], [group:vars], [group:children].
const QRegularExpression &sectionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\[([^:\\]\\s]+)(?::(\\w+))?\\]\\s*(?:#.*)?$"));
    return pattern;
}

// A value of a [group:vars] line: the rest of the line, one pair of quotes taken off.
QString variableValue(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

Inventory parseInventory(const QByteArray &text, const QString &baseDirectory)
{
    Inventory inventory;
    QList<InventoryCamera> &cameras = inventory.cameras;
    // Folded name to index: two names that differ only in case would share a file on
    // some systems; the same name again is the same camera, as in Ansible.
    QHash<QString, int> names;
    // A setting most cameras share (a user, a password file) is held once.
    QSet<QString> values;
    const auto shared = [&values](const QString &value) {
        const auto found = values.constFind(value);
        return found != values.constEnd() ? *found : *values.insert(value);
    };
    // Sized once: a table grown line by line would move every entry many times.
    const qsizetype lineCount = text.count('\n') + 1;
    cameras.reserve(lineCount);
    names.reserve(lineCount);
    QList<quint8> given; // per camera: the settings given on its own lines, and whether it is in a group
    given.reserve(lineCount);
    constexpr quint8 Grouped = 0x80;
    QHash<quint64, QString> rare; // (camera, setting) for the settings few cameras have
    const auto rareKey = [](int index, int setting) { return quint64(index) * SettingCount + quint64(setting); };
    const auto slot = [&](int index, int setting) -> QString & {
        switch (setting) {
        case Address: return cameras[index].address;
        case User: return cameras[index].user;
        case PasswordFile: return cameras[index].passwordFile;
        case Pin: return cameras[index].pin;
        default: return rare[rareKey(index, setting)];
        }
    };
    const auto slotValue = [&](int index, int setting) -> QString {
        switch (setting) {
        case Address: return cameras.at(index).address;
        case User: return cameras.at(index).user;
        case PasswordFile: return cameras.at(index).passwordFile;
        case Pin: return cameras.at(index).pin;
        default: return rare.value(rareKey(index, setting));
        }
    };

    QList<GroupData> groups;
    QHash<QString, int> groupIndex;
    const auto groupNamed = [&](const QString &name) {
        const auto found = groupIndex.constFind(name);
        if (found != groupIndex.constEnd())
            return found.value();
        groups.append(GroupData {name, {}, {}, {}, 1});
        groupIndex.insert(name, int(groups.size() - 1));
        return int(groups.size() - 1);
    };
    enum Section { Hosts, Vars, Children };
    Section section = Hosts;
    int group = -1; // -1: before the first heading, the hosts of no group

    // Line by line from the bytes: a copy of the whole text per step would be most of
    // the memory a large inventory takes.
    int number = 0;
    const auto failAt = [&](int line, const QString &message) {
        cameras.clear();
        inventory.sharedAddress.clear();
        inventory.groups.clear();
        inventory.error = QStringLiteral("line %1: %2").arg(line).arg(message);
        return inventory;
    };
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QString line = QString::fromUtf8(text.constData() + start, end - start);
        start = end + 1;
        ++number;
        const auto fail = [&](const QString &message) { return failAt(number, message); };
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            const QRegularExpressionMatch heading = sectionPattern().match(trimmed);
            if (!heading.hasMatch())
                return fail(QStringLiteral("'%1' is no [group], [group:vars] or [group:children] heading")
                                .arg(printableWord(trimmed)));
            const QString kind = heading.captured(2);
            if (kind.isEmpty() || kind == QLatin1String("hosts"))
                section = Hosts;
            else if (kind == QLatin1String("vars"))
                section = Vars;
            else if (kind == QLatin1String("children"))
                section = Children;
            else
                return fail(QStringLiteral("[%1]: a section is [group], [group:vars] or [group:children]")
                                .arg(printableWord(trimmed.mid(1, trimmed.indexOf(QLatin1Char(']')) - 1))));
            group = groupNamed(heading.captured(1));
            continue;
        }

        if (section == Vars) {
            const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
            if (equals <= 0)
                return fail(QStringLiteral("'%1' is no key=value setting").arg(printableWord(trimmed)));
            const QString key = trimmed.left(equals).trimmed();
            const int setting = settingOf(key);
            if (setting == Ignored)
                continue;
            if (setting < 0)
                return fail(settingProblem(setting, key));
            QString value = variableValue(trimmed.mid(equals + 1));
            if (setting == PasswordFile) {
                if (value.isEmpty())
                    return fail(QStringLiteral("%1= needs a file").arg(printableWord(key)));
                value = QDir::cleanPath(QDir(baseDirectory).absoluteFilePath(value));
            }
            groups[group].variables.append(Variable {setting, value});
            continue;
        }
        if (section == Children) {
            static const QRegularExpression childPattern(QStringLiteral("^([^:\\]\\s]+)\\s*(?:#.*)?$"));
            const QRegularExpressionMatch child = childPattern.match(trimmed);
            if (!child.hasMatch())
                return fail(QStringLiteral("'%1' is no group name").arg(printableWord(trimmed)));
            const int childGroup = groupNamed(child.captured(1));
            groups[group].children.append(groups.at(childGroup).name);
            continue;
        }

        QStringList words;
        QString problem;
        if (!splitWords(line, &words, &problem))
            return fail(problem);
        if (words.isEmpty())
            continue;
        const QString name = words.takeFirst();
        if (!isCameraName(name))
            return fail(QStringLiteral("'%1' cannot name a camera: use letters, digits, '_', '-' and '.', "
                                       "not starting with '.' or '-'")
                            .arg(printableWord(name)));
        const QString folded = name.toLower();
        int index = names.value(folded, -1);
        if (index >= 0 && cameras.at(index).name != name)
            return fail(QStringLiteral("camera '%1' is named twice").arg(name));
        if (index < 0) {
            index = int(cameras.size());
            InventoryCamera camera;
            camera.name = name;
            camera.line = number;
            cameras.append(camera);
            given.append(0);
            names.insert(folded, index);
        }
        // A camera named again in one group is there twice: harmless, as its members
        // are read as a set.
        if (group >= 0) {
            groups[group].hosts.append(index);
            given[index] |= Grouped;
        }

        // A second line of a camera may repeat a setting, not change it.
        quint8 onThisLine = 0;
        const auto set = [&](int setting, const QString &key, const QString &value) -> QString {
            const quint8 bit = quint8(1u << setting);
            if (onThisLine & bit)
                return setting == Address ? QStringLiteral("camera '%1' has two addresses").arg(name)
                                          : QStringLiteral("camera '%1': %2 is given twice").arg(name, printableWord(key));
            if ((given.at(index) & bit) && slotValue(index, setting) != value)
                return QStringLiteral("camera '%1' is given another %2 than on line %3")
                    .arg(name, printableWord(key))
                    .arg(cameras.at(index).line);
            onThisLine |= bit;
            given[index] |= bit;
            slot(index, setting) = value;
            return QString();
        };
        if (!words.isEmpty() && !words.first().contains(QLatin1Char('='))) {
            const QString refused = set(Address, QStringLiteral("address"), words.takeFirst());
            if (!refused.isEmpty())
                return fail(refused);
        }
        for (const QString &word : std::as_const(words)) {
            const int equals = int(word.indexOf(QLatin1Char('=')));
            if (equals <= 0)
                return fail(QStringLiteral("'%1' is no key=value setting").arg(printableWord(word)));
            const QString key = word.left(equals);
            QString value = word.mid(equals + 1);
            const int setting = settingOf(key);
            if (setting == Ignored)
                continue;
            if (setting < 0)
                return fail(settingProblem(setting, key));
            if (setting == PasswordFile) {
                if (value.isEmpty())
                    return fail(QStringLiteral("%1= needs a file").arg(printableWord(key)));
                value = QDir::cleanPath(QDir(baseDirectory).absoluteFilePath(value));
            }
            const QString refused = set(setting, key, shared(value));
            if (!refused.isEmpty())
                return fail(refused);
        }
    }

    // Group variables, as Ansible ranks them: "all" first, then by depth and by name,
    // each overriding the one before; a camera's own line overrides them all.
    const int all = groupNamed(QStringLiteral("all"));
    const int ungrouped = groupNamed(QStringLiteral("ungrouped"));
    for (int index = 0; index < cameras.size(); ++index) {
        if (!(given.at(index) & Grouped))
            groups[ungrouped].hosts.append(index);
    }
    {
        // Depth by a walk from the groups without a parent; a loop never ends at one.
        QList<int> parents(groups.size(), 0);
        for (GroupData &data : groups) {
            data.children.removeDuplicates();
            for (const QString &child : std::as_const(data.children))
                ++parents[groupIndex.value(child)];
        }
        QList<int> ready;
        for (int index = 0; index < groups.size(); ++index) {
            if (parents.at(index) == 0)
                ready.append(index);
        }
        int placed = 0;
        while (!ready.isEmpty()) {
            const int index = ready.takeLast();
            ++placed;
            for (const QString &child : std::as_const(groups.at(index).children)) {
                const int childIndex = groupIndex.value(child);
                groups[childIndex].depth = qMax(groups.at(childIndex).depth, groups.at(index).depth + 1);
                if (--parents[childIndex] == 0)
                    ready.append(childIndex);
            }
        }
        if (placed != groups.size())
            return failAt(number, QStringLiteral("the [group:children] sections make a loop: a group is its own child"));
        groups[all].depth = 0;
    }
    QList<int> order;
    for (int index = 0; index < groups.size(); ++index) {
        if (!groups.at(index).variables.isEmpty())
            order.append(index);
    }
    std::sort(order.begin(), order.end(), [&groups](int a, int b) {
        return groups.at(a).depth != groups.at(b).depth ? groups.at(a).depth < groups.at(b).depth
                                                        : groups.at(a).name < groups.at(b).name;
    });
    QList<int> seen(cameras.size(), -1); // the last group that reached the camera
    for (const int index : std::as_const(order)) {
        QList<int> members;
        if (index == all) {
            for (int camera = 0; camera < cameras.size(); ++camera)
                members.append(camera);
        } else {
            QList<int> pending = {index};
            QSet<int> visited = {index};
            while (!pending.isEmpty()) {
                const GroupData &data = groups.at(pending.takeLast());
                for (const int camera : data.hosts) {
                    if (seen.at(camera) != index) {
                        seen[camera] = index;
                        members.append(camera);
                    }
                }
                for (const QString &child : data.children) {
                    const int childIndex = groupIndex.value(child);
                    if (!visited.contains(childIndex)) {
                        visited.insert(childIndex);
                        pending.append(childIndex);
                    }
                }
            }
        }
        for (const int camera : std::as_const(members)) {
            for (const Variable &variable : groups.at(index).variables) {
                if (!(given.at(camera) & (1u << variable.setting)))
                    slot(camera, variable.setting) = variable.value;
            }
        }
    }

    QHash<size_t, int> sockets; // the hash of a camera's host and port, its index
    sockets.reserve(cameras.size());
    for (int index = 0; index < cameras.size(); ++index) {
        InventoryCamera &camera = cameras[index];
        const auto fail = [&](const QString &message) { return failAt(camera.line, message); };
        if (camera.address.isEmpty())
            camera.address = rare.value(rareKey(index, AnsibleHost));
        if (camera.user.isEmpty())
            camera.user = rare.value(rareKey(index, AnsibleUser));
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
        QString addressProblem = parseCameraAddress(camera.address, &address);
        const QString port = rare.value(rareKey(index, Port));
        if (addressProblem.isEmpty() && !port.isEmpty()) {
            if (address.portGiven)
                return fail(QStringLiteral("camera '%1': camera_port=%2 and a port in its address '%3'")
                                .arg(camera.name, printableWord(port), printableWord(camera.address)));
            if (camera.address.endsWith(QLatin1Char('/')))
                camera.address.chop(1);
            camera.address += QLatin1Char(':') + port;
            addressProblem = parseCameraAddress(camera.address, &address);
        }
        if (!addressProblem.isEmpty())
            return fail(QStringLiteral("camera '%1': %2").arg(camera.name, escaped(addressProblem)));
        // Two runs on one camera race each other. Keyed by a hash of host and port: the
        // keys themselves would add much to what a large inventory takes. A hash met again
        // is compared in full; two addresses of one 64-bit hash are left unchecked.
        const QString key = address.key();
        const auto found = sockets.constFind(qHash(key));
        if (found == sockets.constEnd()) {
            sockets.insert(qHash(key), index);
        } else if (inventory.sharedAddress.isEmpty()) {
            const InventoryCamera &first = cameras.at(found.value());
            CameraAddress other;
            parseCameraAddress(first.address, &other);
            if (other.key() == key)
                inventory.sharedAddress =
                    QStringLiteral("line %1: camera '%2' has the address of camera '%3' on line %4 (%5): two runs on "
                                   "one camera would race each other; give the camera one name, or add "
                                   "--allow-shared-address")
                        .arg(camera.line)
                        .arg(camera.name, first.name)
                        .arg(first.line)
                        .arg(escaped(key));
        }
    }
    if (cameras.isEmpty()) {
        inventory.error = QStringLiteral("no camera in it");
        return inventory;
    }
    inventory.groups.reserve(groups.size());
    for (const GroupData &data : std::as_const(groups)) {
        inventory.groups.append(InventoryGroup {data.name, data.hosts, data.children});
        if (data.name == QLatin1String("all") || data.name == QLatin1String("ungrouped"))
            continue;
        for (const int host : data.hosts) {
            if (!cameras.at(host).groups.contains(data.name))
                cameras[host].groups.append(data.name);
        }
    }
    return inventory;
}

QList<InventoryCamera> selectCameras(const Inventory &inventory, const QString &pattern, QString *error)
{
    // As Ansible reads --limit: terms apart by "," or ":", each a camera or a group
    // ("all" and "*" every camera), with "*" and "?" as wildcards and "~" before a
    // regular expression; the plain terms are joined, then "&TERM" keeps what is in
    // TERM too, and "!TERM" takes TERM away.
    QHash<QString, int> groupIndex;
    for (int index = 0; index < inventory.groups.size(); ++index)
        groupIndex.insert(inventory.groups.at(index).name, index);
    const auto groupMembers = [&](int start, QList<bool> *chosen) {
        QList<int> pending = {start};
        QSet<int> visited = {start};
        while (!pending.isEmpty()) {
            const InventoryGroup &group = inventory.groups.at(pending.takeLast());
            if (group.name == QLatin1String("all"))
                chosen->fill(true);
            for (const int camera : group.cameras)
                (*chosen)[camera] = true;
            for (const QString &child : group.children) {
                const int childIndex = groupIndex.value(child, -1);
                if (childIndex >= 0 && !visited.contains(childIndex)) {
                    visited.insert(childIndex);
                    pending.append(childIndex);
                }
            }
        }
    };
    const qsizetype count = inventory.cameras.size();
    const auto matchTerm = [&](const QString &term, QList<bool> *chosen) {
        chosen->fill(false, count);
        if (term == QLatin1String("all") || term == QLatin1String("*")) {
            chosen->fill(true);
            return true;
        }
        QRegularExpression expression;
        if (term.startsWith(QLatin1Char('~')))
            expression = QRegularExpression(term.mid(1));
        else if (term.contains(QLatin1Char('*')) || term.contains(QLatin1Char('?')) || term.contains(QLatin1Char('[')))
            expression = QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                term, QRegularExpression::UnanchoredWildcardConversion));
        const bool wildcard = !expression.pattern().isEmpty();
        if (wildcard && term.startsWith(QLatin1Char('~'))) {
            // Ansible's "~" matches from the start, as Python's re.match does.
            expression.setPattern(QStringLiteral("^(?:%1)").arg(expression.pattern()));
        } else if (wildcard) {
            expression.setPattern(QStringLiteral("^(?:%1)$").arg(expression.pattern()));
        }
        bool any = false;
        for (int index = 0; index < inventory.groups.size(); ++index) {
            const QString &name = inventory.groups.at(index).name;
            if (wildcard ? expression.match(name).hasMatch() : name == term) {
                groupMembers(index, chosen);
                any = true;
            }
        }
        for (qsizetype index = 0; index < count; ++index) {
            const QString &name = inventory.cameras.at(index).name;
            if (wildcard ? expression.match(name).hasMatch() : name == term) {
                (*chosen)[index] = true;
                any = true;
            }
        }
        return any;
    };

    QStringList plain, within, without;
    for (QString term : pattern.split(QRegularExpression(QStringLiteral("[,:]")), Qt::SkipEmptyParts)) {
        term = term.trimmed();
        if (term.startsWith(QLatin1Char('!')))
            without.append(term.mid(1));
        else if (term.startsWith(QLatin1Char('&')))
            within.append(term.mid(1));
        else if (!term.isEmpty())
            plain.append(term);
    }
    if (plain.isEmpty())
        plain.append(QStringLiteral("all"));
    QList<bool> selected(count, false);
    QList<bool> chosen;
    // A term that names nothing is refused rather than skipped: a mistyped "!yard"
    // would otherwise take in the very cameras it was to keep out.
    const auto refuse = [&](const QString &term) {
        *error = QStringLiteral("--limit: '%1' names no camera or group of the inventory").arg(printableWord(term));
        return QList<InventoryCamera>();
    };
    for (const QString &term : std::as_const(plain)) {
        if (!matchTerm(term, &chosen))
            return refuse(term);
        for (qsizetype index = 0; index < count; ++index)
            selected[index] = selected.at(index) || chosen.at(index);
    }
    for (const QString &term : std::as_const(within)) {
        if (!matchTerm(term, &chosen))
            return refuse(term);
        for (qsizetype index = 0; index < count; ++index)
            selected[index] = selected.at(index) && chosen.at(index);
    }
    for (const QString &term : std::as_const(without)) {
        if (!matchTerm(term, &chosen))
            return refuse(term);
        for (qsizetype index = 0; index < count; ++index)
            selected[index] = selected.at(index) && !chosen.at(index);
    }
    QList<InventoryCamera> cameras;
    for (qsizetype index = 0; index < count; ++index) {
        if (selected.at(index))
            cameras.append(inventory.cameras.at(index));
    }
    if (cameras.isEmpty())
        *error = QStringLiteral("--limit %1 leaves no camera").arg(printableWord(pattern));
    return cameras;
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
