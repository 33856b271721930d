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
    // Quotes may open in the middle of a word and are dropped: user="front gate" is first read as
    // the run user=, then the quoted part is added, giving the one word user=front gate. A
    // backslash has no special meaning. inWord is kept apart from word because "" is a word
    // although it holds no characters.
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
            // The loop's ++i follows, so i is set to the last character of the run. For user="x"
            // the run ends at 5, i becomes 4, and the next turn sees the quote at 5.
            i = int(end) - 1;
            continue;
        }
        // A # starts a comment only where a word could begin; inside a word, as in a#b, it is an
        // ordinary character.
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
    // A quote must close on its own line. The words gathered so far stay in the list, so a caller
    // has to look at the result before using them.
    if (!quote.isNull()) {
        *error = QStringLiteral("a quote is not closed");
        return false;
    }
    if (inWord)
        words->append(word);
    return true;
}

// Control characters (C0, DEL and C1) become \x and two hex digits, so that text from an inventory
// cannot steer the terminal that shows a message: the escape character, 27, is written as \x1b.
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

// Escaping comes before the cut, so the limit of 80 holds for what is shown: a longer text keeps
// 77 characters and gets three dots. The cut may fall inside an escape, which matters little in a
// message.
QString printableWord(const QString &text)
{
    const QString result = escaped(text);
    return result.size() > 80 ? result.left(77) + QLatin1String("...") : result;
}

} // namespace

// Accepts 1 to 128 ASCII characters, the first a letter, digit or underscore. That leaves out path
// separators and blanks, and a first character that would make a hidden file or look like an
// option.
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
// The codes for keys that set nothing are negative, so one test for setting < 0 refuses them.
// Ignored is negative too and has to be tested before that.
constexpr int Ignored = -1;
constexpr int Unknown = -2;
constexpr int PasswordKey = -3;

// Several spellings lead to one setting, so address= and camera_address= on one line count as the
// same setting given twice. The known ansible_ keys, the password among them, must be compared
// before the prefix test at the end, which would make them Ignored.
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

// One line of a [group:vars] section. A password file's path is already absolute here, so applying
// the variable later is a plain copy.
struct Variable {
    int setting;
    QString value;
};

// Holds only what the sections state directly: hosts lists the group's own cameras, not those of
// its children, and may name a camera twice. Children are kept by name and looked up in the index
// of groups.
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
    // The first capture is the group, the second the optional kind: "[yard:vars] # note" gives
    // yard and vars, while "[yard]" leaves the second empty. The pattern is static so that it is
    // compiled once.
    static const QRegularExpression pattern(QStringLiteral("^\\[([^:\\]\\s]+)(?::(\\w+))?\\]\\s*(?:#.*)?$"));
    return pattern;
}

// A value of a [group:vars] line: the rest of the line, one pair of quotes taken off.
QString variableValue(QString value)
{
    // Only a matching pair around the whole value is taken off, and the size test keeps a lone
    // quote from counting as both ends. Unlike on a camera's line, a # here stays part of the
    // value.
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

namespace {

// Reads an inventory line by line from its bytes (a copy of the whole text per step would
// be most of the memory a large inventory takes): the headings, the group variables and
// children, the cameras' own lines; then the group variables as Ansible ranks them, the
// addresses checked, each camera's groups.
class InventoryParser
{
public:
    InventoryParser(const QByteArray &text, const QString &baseDirectory)
        : m_text(text)
        , m_baseDirectory(baseDirectory)
    {
        // Sized once: a table grown line by line would move every entry many times.
        const qsizetype lineCount = text.count('\n') + 1;
        cameras().reserve(lineCount);
        m_names.reserve(lineCount);
        m_given.reserve(lineCount);
    }

    Inventory parse()
    {
        for (qsizetype start = 0; start < m_text.size();) {
            qsizetype end = m_text.indexOf('\n', start);
            if (end < 0)
                end = m_text.size();
            QString line = QString::fromUtf8(m_text.constData() + start, end - start);
            start = end + 1;
            ++m_number;
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (const QString problem = readLine(line); !problem.isEmpty())
                return failAt(m_number, problem);
        }
        addUngrouped();
        if (!rankGroups())
            return failAt(m_number, QStringLiteral("the [group:children] sections make a loop: a group is its own child"));
        applyGroupVariables();
        for (int index = 0; index < cameras().size(); ++index) {
            if (const QString problem = checkAddress(index); !problem.isEmpty())
                return failAt(cameras().at(index).line, problem);
        }
        if (cameras().isEmpty()) {
            m_inventory.error = QStringLiteral("no camera in it");
            return m_inventory;
        }
        collectGroups();
        return m_inventory;
    }

private:
    enum Section { Hosts, Vars, Children };
    static constexpr quint8 Grouped = 0x80;

    QList<InventoryCamera> &cameras() { return m_inventory.cameras; }

    Inventory failAt(int line, const QString &message)
    {
        m_inventory.cameras.clear();
        m_inventory.sharedAddress.clear();
        m_inventory.groups.clear();
        m_inventory.error = QStringLiteral("line %1: %2").arg(line).arg(message);
        return m_inventory;
    }

    // A setting most cameras share (a user, a password file) is held once.
    QString shared(const QString &value)
    {
        const auto found = m_values.constFind(value);
        return found != m_values.constEnd() ? *found : *m_values.insert(value);
    }

    static quint64 rareKey(int index, int setting) { return quint64(index) * SettingCount + quint64(setting); }
    QString &slot(int index, int setting)
    {
        switch (setting) {
        case Address: return cameras()[index].address;
        case User: return cameras()[index].user;
        case PasswordFile: return cameras()[index].passwordFile;
        case Pin: return cameras()[index].pin;
        default: return m_rare[rareKey(index, setting)];
        }
    }
    QString slotValue(int index, int setting) const
    {
        const QList<InventoryCamera> &all = m_inventory.cameras;
        switch (setting) {
        case Address: return all.at(index).address;
        case User: return all.at(index).user;
        case PasswordFile: return all.at(index).passwordFile;
        case Pin: return all.at(index).pin;
        default: return m_rare.value(rareKey(index, setting));
        }
    }

    int groupNamed(const QString &name)
    {
        const auto found = m_groupIndex.constFind(name);
        if (found != m_groupIndex.constEnd())
            return found.value();
        m_groups.append(GroupData {name, {}, {}, {}, 1});
        m_groupIndex.insert(name, int(m_groups.size() - 1));
        return int(m_groups.size() - 1);
    }

    // One line of the file; why it cannot be read, or an empty string.
    QString readLine(const QString &line)
    {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            return QString();
        if (trimmed.startsWith(QLatin1Char('[')))
            return readHeading(trimmed);
        if (m_section == Vars)
            return readVariable(trimmed);
        if (m_section == Children)
            return readChild(trimmed);
        return readCamera(line);
    }

    QString readHeading(const QString &trimmed)
    {
        const QRegularExpressionMatch heading = sectionPattern().match(trimmed);
        if (!heading.hasMatch())
            return QStringLiteral("'%1' is no [group], [group:vars] or [group:children] heading").arg(printableWord(trimmed));
        const QString kind = heading.captured(2);
        if (kind.isEmpty() || kind == QLatin1String("hosts"))
            m_section = Hosts;
        else if (kind == QLatin1String("vars"))
            m_section = Vars;
        else if (kind == QLatin1String("children"))
            m_section = Children;
        else
            return QStringLiteral("[%1]: a section is [group], [group:vars] or [group:children]")
                .arg(printableWord(trimmed.mid(1, trimmed.indexOf(QLatin1Char(']')) - 1)));
        m_group = groupNamed(heading.captured(1));
        return QString();
    }

    // A password file is named relative to the inventory's folder.
    QString passwordFile(const QString &key, QString *value) const
    {
        if (value->isEmpty())
            return QStringLiteral("%1= needs a file").arg(printableWord(key));
        *value = QDir::cleanPath(QDir(m_baseDirectory).absoluteFilePath(*value));
        return QString();
    }

    QString readVariable(const QString &trimmed)
    {
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return QStringLiteral("'%1' is no key=value setting").arg(printableWord(trimmed));
        const QString key = trimmed.left(equals).trimmed();
        const int setting = settingOf(key);
        if (setting == Ignored)
            return QString();
        if (setting < 0)
            return settingProblem(setting, key);
        QString value = variableValue(trimmed.mid(equals + 1));
        if (setting == PasswordFile) {
            if (const QString problem = passwordFile(key, &value); !problem.isEmpty())
                return problem;
        }
        m_groups[m_group].variables.append(Variable {setting, value});
        return QString();
    }

    QString readChild(const QString &trimmed)
    {
        static const QRegularExpression childPattern(QStringLiteral("^([^:\\]\\s]+)\\s*(?:#.*)?$"));
        const QRegularExpressionMatch child = childPattern.match(trimmed);
        if (!child.hasMatch())
            return QStringLiteral("'%1' is no group name").arg(printableWord(trimmed));
        const int childGroup = groupNamed(child.captured(1));
        m_groups[m_group].children.append(m_groups.at(childGroup).name);
        return QString();
    }

    // NAME [ADDRESS] [key=value ...]
    QString readCamera(const QString &line)
    {
        QStringList words;
        QString problem;
        if (!splitWords(line, &words, &problem))
            return problem;
        if (words.isEmpty())
            return QString();
        const QString name = words.takeFirst();
        if (!isCameraName(name))
            return QStringLiteral("'%1' cannot name a camera: use letters, digits, '_', '-' and '.', "
                                  "not starting with '.' or '-'")
                .arg(printableWord(name));
        // Folded: two names that differ only in case would share a file on some systems;
        // the same name again is the same camera, as in Ansible.
        const QString folded = name.toLower();
        int index = m_names.value(folded, -1);
        if (index >= 0 && cameras().at(index).name != name)
            return QStringLiteral("camera '%1' is named twice").arg(name);
        if (index < 0) {
            index = int(cameras().size());
            InventoryCamera camera;
            camera.name = name;
            camera.line = m_number;
            cameras().append(camera);
            m_given.append(0);
            m_names.insert(folded, index);
        }
        // A camera named again in one group is there twice: harmless, as its members
        // are read as a set.
        if (m_group >= 0) {
            m_groups[m_group].hosts.append(index);
            m_given[index] |= Grouped;
        }

        // A second line of a camera may repeat a setting, not change it.
        quint8 onThisLine = 0;
        const auto set = [&](int setting, const QString &key, const QString &value) -> QString {
            const quint8 bit = quint8(1u << setting);
            if (onThisLine & bit)
                return setting == Address ? QStringLiteral("camera '%1' has two addresses").arg(name)
                                          : QStringLiteral("camera '%1': %2 is given twice").arg(name, printableWord(key));
            if ((m_given.at(index) & bit) && slotValue(index, setting) != value)
                return QStringLiteral("camera '%1' is given another %2 than on line %3")
                    .arg(name, printableWord(key))
                    .arg(cameras().at(index).line);
            onThisLine |= bit;
            m_given[index] |= bit;
            slot(index, setting) = value;
            return QString();
        };
        if (!words.isEmpty() && !words.first().contains(QLatin1Char('='))) {
            if (const QString refused = set(Address, QStringLiteral("address"), words.takeFirst()); !refused.isEmpty())
                return refused;
        }
        for (const QString &word : std::as_const(words)) {
            const int equals = int(word.indexOf(QLatin1Char('=')));
            if (equals <= 0)
                return QStringLiteral("'%1' is no key=value setting").arg(printableWord(word));
            const QString key = word.left(equals);
            QString value = word.mid(equals + 1);
            const int setting = settingOf(key);
            if (setting == Ignored)
                continue;
            if (setting < 0)
                return settingProblem(setting, key);
            if (setting == PasswordFile) {
                if (const QString bad = passwordFile(key, &value); !bad.isEmpty())
                    return bad;
            }
            if (const QString refused = set(setting, key, shared(value)); !refused.isEmpty())
                return refused;
        }
        return QString();
    }

    void addUngrouped()
    {
        m_all = groupNamed(QStringLiteral("all"));
        const int ungrouped = groupNamed(QStringLiteral("ungrouped"));
        for (int index = 0; index < cameras().size(); ++index) {
            if (!(m_given.at(index) & Grouped))
                m_groups[ungrouped].hosts.append(index);
        }
    }

    // Each group's depth, by a walk from the groups without a parent; false for a loop,
    // at which the walk never ends.
    bool rankGroups()
    {
        QList<int> parents(m_groups.size(), 0);
        for (GroupData &data : m_groups) {
            data.children.removeDuplicates();
            for (const QString &child : std::as_const(data.children))
                ++parents[m_groupIndex.value(child)];
        }
        QList<int> ready;
        for (int index = 0; index < m_groups.size(); ++index) {
            if (parents.at(index) == 0)
                ready.append(index);
        }
        int placed = 0;
        while (!ready.isEmpty()) {
            const int index = ready.takeLast();
            ++placed;
            for (const QString &child : std::as_const(m_groups.at(index).children)) {
                const int childIndex = m_groupIndex.value(child);
                m_groups[childIndex].depth = qMax(m_groups.at(childIndex).depth, m_groups.at(index).depth + 1);
                if (--parents[childIndex] == 0)
                    ready.append(childIndex);
            }
        }
        if (placed != m_groups.size())
            return false;
        m_groups[m_all].depth = 0;
        return true;
    }

    // Group variables, as Ansible ranks them: "all" first, then by depth and by name,
    // each overriding the one before; a camera's own line overrides them all.
    void applyGroupVariables()
    {
        QList<int> order;
        for (int index = 0; index < m_groups.size(); ++index) {
            if (!m_groups.at(index).variables.isEmpty())
                order.append(index);
        }
        const QList<GroupData> &groups = m_groups;
        std::sort(order.begin(), order.end(), [&groups](int a, int b) {
            return groups.at(a).depth != groups.at(b).depth ? groups.at(a).depth < groups.at(b).depth
                                                            : groups.at(a).name < groups.at(b).name;
        });
        QList<int> seen(cameras().size(), -1); // the last group that reached the camera
        for (const int index : std::as_const(order)) {
            QList<int> members;
            if (index == m_all) {
                for (int camera = 0; camera < cameras().size(); ++camera)
                    members.append(camera);
            } else {
                QList<int> pending = {index};
                QSet<int> visited = {index};
                while (!pending.isEmpty()) {
                    const GroupData &data = m_groups.at(pending.takeLast());
                    for (const int camera : data.hosts) {
                        if (seen.at(camera) != index) {
                            seen[camera] = index;
                            members.append(camera);
                        }
                    }
                    for (const QString &child : data.children) {
                        const int childIndex = m_groupIndex.value(child);
                        if (!visited.contains(childIndex)) {
                            visited.insert(childIndex);
                            pending.append(childIndex);
                        }
                    }
                }
            }
            for (const int camera : std::as_const(members)) {
                for (const Variable &variable : m_groups.at(index).variables) {
                    if (!(m_given.at(camera) & (1u << variable.setting)))
                        slot(camera, variable.setting) = variable.value;
                }
            }
        }
    }

    // The camera's address, completed from ansible_host and camera_port; why it cannot be
    // used, or an empty string. The first camera sharing another's address is noted.
    QString checkAddress(int index)
    {
        InventoryCamera &camera = cameras()[index];
        if (camera.address.isEmpty())
            camera.address = m_rare.value(rareKey(index, AnsibleHost));
        if (camera.user.isEmpty())
            camera.user = m_rare.value(rareKey(index, AnsibleUser));
        if (camera.address.isEmpty())
            return QStringLiteral("camera '%1' has no address").arg(camera.name);
        // An address is given to the tool as one option value; one that looks like an
        // option, or carries user information, is not an address.
        if (camera.address.startsWith(QLatin1Char('-')))
            return QStringLiteral("camera '%1': '%2' is no address").arg(camera.name, printableWord(camera.address));
        if (camera.address.contains(QLatin1Char('@')))
            return QStringLiteral("camera '%1': the address takes no user information; use user= and password-file=")
                .arg(camera.name);
        CameraAddress address;
        QString addressProblem = parseCameraAddress(camera.address, &address);
        const QString port = m_rare.value(rareKey(index, Port));
        if (addressProblem.isEmpty() && !port.isEmpty()) {
            if (address.portGiven)
                return QStringLiteral("camera '%1': camera_port=%2 and a port in its address '%3'")
                    .arg(camera.name, printableWord(port), printableWord(camera.address));
            if (camera.address.endsWith(QLatin1Char('/')))
                camera.address.chop(1);
            camera.address += QLatin1Char(':') + port;
            addressProblem = parseCameraAddress(camera.address, &address);
        }
        if (!addressProblem.isEmpty())
            return QStringLiteral("camera '%1': %2").arg(camera.name, escaped(addressProblem));
        // Two runs on one camera race each other. Keyed by a hash of host and port: the
        // keys themselves would add much to what a large inventory takes. A hash met again
        // is compared in full; two addresses of one 64-bit hash are left unchecked.
        if (m_sockets.isEmpty())
            m_sockets.reserve(cameras().size());
        const QString key = address.key();
        const auto found = m_sockets.constFind(qHash(key));
        if (found == m_sockets.constEnd()) {
            m_sockets.insert(qHash(key), index);
        } else if (m_inventory.sharedAddress.isEmpty()) {
            const InventoryCamera &first = cameras().at(found.value());
            CameraAddress other;
            parseCameraAddress(first.address, &other);
            if (other.key() == key)
                m_inventory.sharedAddress =
                    QStringLiteral("line %1: camera '%2' has the address of camera '%3' on line %4 (%5): two runs on "
                                   "one camera would race each other; give the camera one name, or add "
                                   "--allow-shared-address")
                        .arg(camera.line)
                        .arg(camera.name, first.name)
                        .arg(first.line)
                        .arg(escaped(key));
        }
        return QString();
    }

    // The groups, and each camera's, in the file's order; not "all" or "ungrouped".
    void collectGroups()
    {
        m_inventory.groups.reserve(m_groups.size());
        for (const GroupData &data : std::as_const(m_groups)) {
            m_inventory.groups.append(InventoryGroup {data.name, data.hosts, data.children});
            if (data.name == QLatin1String("all") || data.name == QLatin1String("ungrouped"))
                continue;
            for (const int host : data.hosts) {
                if (!cameras().at(host).groups.contains(data.name))
                    cameras()[host].groups.append(data.name);
            }
        }
    }

    const QByteArray &m_text;
    const QString m_baseDirectory;
    Inventory m_inventory;
    QHash<QString, int> m_names; // folded name to index
    QSet<QString> m_values;
    QList<quint8> m_given; // per camera: the settings given on its own lines, and whether it is in a group
    QHash<quint64, QString> m_rare; // (camera, setting) for the settings few cameras have
    QList<GroupData> m_groups;
    QHash<QString, int> m_groupIndex;
    QHash<size_t, int> m_sockets; // the hash of a camera's host and port, its index
    Section m_section = Hosts;
    int m_group = -1; // -1: before the first heading, the hosts of no group
    int m_all = -1;
    int m_number = 0;
};

} // namespace

Inventory parseInventory(const QByteArray &text, const QString &baseDirectory)
{
    return InventoryParser(text, baseDirectory).parse();
}

// The three kinds of terms are applied in a fixed order, so "!cam3,yard" means the same as
// "yard,!cam3". The result keeps the inventory's order and holds a camera once however many terms
// name it. An empty result always comes with *error set; on success *error is not touched.
QList<InventoryCamera> selectCameras(const Inventory &inventory, const QString &pattern, QString *error)
{
    // As Ansible reads --limit: terms apart by "," or ":", each a camera or a group
    // ("all" and "*" every camera), with "*" and "?" as wildcards and "~" before a
    // regular expression; the plain terms are joined, then "&TERM" keeps what is in
    // TERM too, and "!TERM" takes TERM away.
    QHash<QString, int> groupIndex;
    for (int index = 0; index < inventory.groups.size(); ++index)
        groupIndex.insert(inventory.groups.at(index).name, index);
    // Adds to chosen without clearing it, so one wildcard can gather several groups.
    const auto groupMembers = [&](int start, QList<bool> *chosen) {
        QList<int> pending = {start};
        QSet<int> visited = {start};
        while (!pending.isEmpty()) {
            const InventoryGroup &group = inventory.groups.at(pending.takeLast());
            // The list of "all" holds just the cameras written under its own heading, so its name
            // has to stand for every camera here.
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
        // Resets the flags left by the term before and sizes the list on its first use.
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
        // An empty pattern means that the term is compared as a plain name, which is also what
        // happens to a lone "~".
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
        // Says whether the term named something, not whether it chose a camera: a group without
        // cameras is accepted here, and an empty outcome is caught at the end. A name borne by
        // both a group and a camera takes in both.
        return any;
    };

    QStringList plain, within, without;
    // The split comes before a term is looked at, so a regular expression after "~" cannot hold a
    // comma or a colon.
    for (QString term : pattern.split(QRegularExpression(QStringLiteral("[,:]")), Qt::SkipEmptyParts)) {
        term = term.trimmed();
        if (term.startsWith(QLatin1Char('!')))
            without.append(term.mid(1));
        else if (term.startsWith(QLatin1Char('&')))
            within.append(term.mid(1));
        else if (!term.isEmpty())
            plain.append(term);
    }
    // With only "&" or "!" terms the selection starts from every camera, so "!yard" alone means
    // all but yard.
    if (plain.isEmpty())
        plain.append(QStringLiteral("all"));
    // For "yard,gate,&day,!cam3" with cam1 and cam3 in yard, cam2 in gate, and cam1 and cam3 in
    // day: the plain terms give cam1, cam2 and cam3, "&day" leaves cam1 and cam3, and "!cam3"
    // leaves cam1.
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

// Reads the whole file before parsing. Relative password files are taken from the inventory's own
// directory, not the working directory, so the result does not depend on where the tool is
// started.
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
    // One byte more than the limit is asked for: a file of exactly 16 MiB passes, and a larger one
    // shows itself by that byte without being read to its end.
    const QByteArray text = file.read(MaxInventoryBytes + 1);
    if (text.size() > MaxInventoryBytes) {
        inventory.error = QStringLiteral("larger than %1 MiB").arg(MaxInventoryBytes / (1024 * 1024));
        return inventory;
    }
    return parseInventory(text, QFileInfo(path).absolutePath());
}

} // namespace KestruneCli
