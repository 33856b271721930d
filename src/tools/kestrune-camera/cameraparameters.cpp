/*
 * Answers camera parameter requests from an in-memory store. handle() splits the query into items,
 * picks the handler by its action, and the handler reads or changes the store and builds the reply
 * text, which finished() trims last. Parameters live in m_entries under a growing sequence number,
 * which is also the list order; m_byName, m_byPrefix and m_usedIndices index the same data, so
 * set(), removeObject() and clear() must keep all four in step. m_properties stands apart: it is
 * listed, but add, remove and update do not touch it. An add takes its defaults from templates()
 * and its number from newIndex().
 */
#include "cameraparameters.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// One kind of object an add can create, with the place it may go and the values it starts from.
struct Template
{
    const char *name;
    const char *group; // a regular expression for the tcpaction group
    // Joined with an index it makes the token: "M" and 3 give "M3". Joined with the group it makes
    // the key of m_usedIndices, "Motion.M".
    const char *letter;
    // handleAdd() sets these in order, so this is also the order in which a new object's
    // parameters are listed.
    QList<std::pair<const char *, const char *>> defaults;
    // Where the camera lists the most objects of the kind it holds.
    const char *maxProperty;
};

// What a new object holds before the request's own parameters are set.
const QList<Template> &templates();

// The group a template belongs in, compiled once for every add to come.
const QRegularExpression &groupPattern(const Template &wanted)
{
    // Same order as templates(), so that a template's position finds its pattern. Anchored, so
    // that "Motion" does not also admit "Motion.M0".
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> compiled;
        for (const Template &candidate : templates())
            compiled.append(QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(candidate.group))));
        return compiled;
    }();
    // The position comes from the address: the argument must be an element of templates() itself.
    // A copy of a Template would give a meaningless offset.
    return patterns.at(&wanted - templates().constData());
}

const QList<Template> &templates()
{
    // Built on first use and constant afterwards, so its elements keep their addresses, which
    // groupPattern() counts on.
    static const QList<Template> all = {
        {"motion", "Motion", "M",
         {{"Name", ""}, {"Left", "0"}, {"Top", "0"}, {"Right", "9999"}, {"Bottom", "9999"},
          {"WindowType", "include"}, {"Sensitivity", "90"}, {"History", "90"}, {"ObjectSize", "15"}},
         "Properties.Motion.MaxNbrOfWindows"},
        {"tcp_config", "EventServers.TCP", "T", {{"Name", ""}, {"Address", ""}, {"Port", "8000"}},
         "Properties.EventServers.TCP.MaxNbrOfServers"},
        {"event", "Event", "E", {{"Name", ""}, {"Type", "T"}, {"Enabled", "yes"}, {"HWInputs", "xxxx"}},
         "Properties.Event.MaxNbrOfEvents"},
        {"tcpaction", "Event.E[0-9]+.Actions", "A",
         {{"Protocol", "TCP"}, {"Name", ""}, {"Server", ""}, {"Message", ""}}, "Properties.Event.MaxNbrOfActions"},
    };
    return all;
}

// Every proper prefix of a dotted name that ends at a component boundary.
QStringList prefixesOf(const QString &name)
{
    // "Event.E0.Name" gives "Event" and "Event.E0", the shortest first; a name without a dot gives
    // nothing.
    QStringList prefixes;
    for (qsizetype dot = name.indexOf(u'.'); dot >= 0; dot = name.indexOf(u'.', dot + 1))
        prefixes.append(name.left(dot));
    return prefixes;
}

// "Motion.M3" -> "Motion.M" and 3. Only the plain spelling of a number
// counts, the one an add makes: "Motion.M03" does not take index 3.
bool splitIndex(const QString &path, QString *kind, qint64 *index)
{
    qsizetype start = path.size();
    while (start > 0 && path.at(start - 1) >= u'0' && path.at(start - 1) <= u'9')
        --start;
    const qsizetype digits = path.size() - start;
    // Eighteen digits fit a qint64 whatever they are, nineteen may not. A number with no letter
    // before it, as in "12" or "Motion.12", names no object.
    if (digits == 0 || digits > 18 || start == 0 || path.at(start - 1) == u'.')
        return false;
    // A single "0" is a plain number, so "Event.E0" has index 0; a longer one starting with 0 is
    // not.
    if (digits > 1 && path.at(start) == u'0')
        return false;
    *kind = path.left(start);
    *index = path.mid(start).toLongLong();
    return true;
}

// The pattern may be shorter than the name: "Event.*" matches "Event.E0.Name", since everything
// below a matching group belongs to it. A component is a wildcard when it is exactly "*"; "E*" is
// compared literally.
bool matchesPattern(const QString &name, const QStringList &pattern)
{
    const QStringList parts = name.split(u'.');
    if (parts.size() < pattern.size())
        return false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern.at(i) != u"*" && pattern.at(i) != parts.at(i))
            return false;
    }
    return true;
}

// Whether NAME is GROUP or lies below it; a "*" component matches one component.
bool inGroup(const QString &name, const QString &group)
{
    // The added dot keeps neighbours apart: group "Image.I1" takes "Image.I1.Name" but not
    // "Image.I10.Name".
    if (group.isEmpty() || name == group || name.startsWith(group + u'.'))
        return true;
    return group.contains(u'*') && matchesPattern(name, group.split(u'.'));
}

// Of several items with the same name the first counts. The result points into the list given, so
// it must not outlive it.
const QueryItem *findItem(const QList<QueryItem> &items, const QString &name)
{
    for (const QueryItem &item : items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

// The names that steer a request instead of naming a parameter. handleUpdate() does not use this
// test, because there a group carries assignments.
bool isControl(const QString &name)
{
    return name == u"action" || name == u"group" || name == u"template";
}

// "Image.I0.Appearance.Resolution=1920x1080.Rotation=180": after the first
// "=", a "." followed by a word and "=" starts the next assignment, a sibling
// of the one before. Works on the raw text so that encoded "=" and "." in
// values stay values.
QList<std::pair<QString, QString>> chainedAssignments(const QByteArray &raw, CameraParameters::Charset charset)
{
    QList<std::pair<QString, QString>> assignments;
    // Latin-1 maps each byte to one character, so toLatin1() below gives back the same bytes for
    // percentDecode().
    const QString text = QString::fromLatin1(raw);
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0)
        return assignments;
    static const QRegularExpression next(QStringLiteral("\\.([A-Za-z0-9_]+)="));
    QString name = text.left(equals);
    const qsizetype lastDot = name.lastIndexOf(u'.');
    // In the example this is "Image.I0.Appearance.", so the second name becomes
    // "Image.I0.Appearance.Rotation". The parent stays that of the first name for the whole chain.
    const QString parent = lastDot < 0 ? QString() : name.left(lastDot + 1);
    qsizetype pos = equals + 1;
    for (;;) {
        const QRegularExpressionMatch match = next.match(text, pos);
        // The value runs up to the dot that opens the next assignment, or to the end: "1920x1080"
        // first, then "180". A dot not followed by a word and "=" stays in the value.
        const qsizetype end = match.hasMatch() ? match.capturedStart() : text.size();
        assignments.append({CameraParameters::percentDecode(name.toLatin1(), charset),
                            CameraParameters::percentDecode(text.mid(pos, end - pos).toLatin1(), charset)});
        if (!match.hasMatch())
            break;
        name = parent + match.captured(1);
        pos = match.capturedEnd();
    }
    return assignments;
}

} // namespace

// Splits before decoding, so an encoded "&" or "=" stays part of its name or value. Empty pieces,
// as in "a=1&&b=2", are dropped, and a piece without "=" becomes a name with an empty value. The
// raw bytes are kept beside the decoded text because chainedAssignments() needs them.
QList<QueryItem> CameraParameters::parseQuery(const QByteArray &rawQuery, Charset charset)
{
    QList<QueryItem> items;
    for (const QByteArray &raw : rawQuery.split('&')) {
        if (raw.isEmpty())
            continue;
        QueryItem item;
        const qsizetype equals = raw.indexOf('=');
        item.rawName = equals < 0 ? raw : raw.left(equals);
        item.rawValue = equals < 0 ? QByteArray() : raw.mid(equals + 1);
        item.name = percentDecode(item.rawName, charset);
        item.value = percentDecode(item.rawValue, charset);
        items.append(item);
    }
    return items;
}

QString CameraParameters::percentDecode(const QByteArray &raw, Charset charset)
{
    if (charset == Charset::Latin1)
        return QString::fromLatin1(QByteArray::fromPercentEncoding(raw));
    // A value may start with U+FEFF; QString::fromUtf8 would drop it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArray::fromPercentEncoding(raw));
}

// On an unknown name the result is false and *charset keeps its value.
bool CameraParameters::parseCharset(const QString &text, Charset *charset)
{
    const QString name = text.toLower();
    if (name == u"utf-8" || name == u"utf8")
        *charset = Charset::Utf8;
    else if (name == u"iso-8859-1" || name == u"latin1")
        *charset = Charset::Latin1;
    else
        return false;
    return true;
}

QByteArray CameraParameters::contentType() const
{
    return m_charset == Charset::Latin1 ? QByteArrayLiteral("text/plain; charset=iso-8859-1")
                                        : QByteArrayLiteral("text/plain; charset=utf-8");
}

QByteArray CameraParameters::encode(const QString &text) const
{
    return m_charset == Charset::Latin1 ? text.toLatin1() : text.toUtf8();
}

bool CameraParameters::hasLineBreak(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

QByteArray CameraParameters::line(const QString &text) const
{
    // Echoed names and values are the client's text: one line stays one line.
    QString shown = text;
    shown.replace(u'\r', QLatin1String("%0D")).replace(u'\n', QLatin1String("%0A"));
    return encode(shown) + m_lineEnd;
}

// No component may be empty: "", ".Name", "Name." and "A..B" are all refused.
bool CameraParameters::isValidName(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QStringList parts = name.split(u'.');
    return std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) { return part.isEmpty(); });
}

QList<CameraParameters::Parameter> CameraParameters::bareCamera()
{
    return {{QStringLiteral("Image.I0.Appearance.Resolution"), QStringLiteral("1920x1080")}};
}

// An unknown name gives a null string.
QString CameraParameters::value(const QString &name) const
{
    const auto it = m_byName.constFind(name);
    return it == m_byName.constEnd() ? QString() : m_entries.at(*it).value;
}

// A known name keeps its sequence number and so its place in the list; a new one goes to the end.
void CameraParameters::set(const QString &name, const QString &value)
{
    const auto it = m_byName.constFind(name);
    if (it != m_byName.constEnd()) {
        m_entries[*it].value = value;
        return;
    }
    const quint64 sequence = m_nextSequence++;
    m_entries.emplace(sequence, Parameter{name, value});
    m_byName.insert(name, sequence);
    // The first parameter below a prefix brings that object into being. This must be seen before
    // the insert, while the set is still empty. objectAppeared() does not touch m_byPrefix, so the
    // reference to the set stays good across the call.
    for (const QString &prefix : prefixesOf(name)) {
        std::set<quint64> &below = m_byPrefix[prefix];
        if (below.empty())
            objectAppeared(prefix);
        below.insert(sequence);
    }
}

// Removes all parameters below the path, with the objects nested there, and returns how many there
// were; 0 means there was no such object. A parameter named exactly as the path is not below it
// and stays.
qsizetype CameraParameters::removeObject(const QString &path)
{
    const auto found = m_byPrefix.find(path);
    if (found == m_byPrefix.end())
        return 0;
    // Taken out before the erase, which destroys the set. With the path's own entry gone, the loop
    // below skips that prefix instead of changing the set it walks.
    const std::set<quint64> doomed = std::move(*found);
    m_byPrefix.erase(found);
    objectVanished(path);
    for (const quint64 sequence : doomed) {
        const auto entry = m_entries.find(sequence);
        const QString name = entry->second.name;
        for (const QString &prefix : prefixesOf(name)) {
            const auto it = m_byPrefix.find(prefix);
            if (it == m_byPrefix.end())
                continue;
            // The other prefixes are parents and nested objects. Removing "Event.E0" also empties
            // "Event.E0.Actions.A1", whose index is freed here, while "Event" stays as long as
            // another event has parameters.
            it->erase(sequence);
            if (it->empty()) {
                m_byPrefix.erase(it);
                objectVanished(prefix);
            }
        }
        m_byName.remove(name);
        m_entries.erase(entry);
    }
    return qsizetype(doomed.size());
}

// m_counters and m_nextSequence are left as they are: under Next numbering, the counters go on
// from the indices seen before.
void CameraParameters::clear()
{
    m_entries.clear();
    m_byName.clear();
    m_byPrefix.clear();
    m_usedIndices.clear();
}

void CameraParameters::objectAppeared(const QString &path)
{
    // "Motion.M3" marks index 3 of kind "Motion.M" as used and raises its counter to at least 4. A
    // path such as "Event.E0.Actions" has no index and is passed over.
    QString kind;
    qint64 index;
    if (!splitIndex(path, &kind, &index))
        return;
    m_usedIndices[kind].insert(index);
    if (m_numbering == Numbering::Next) {
        qint64 &next = m_counters[kind];
        next = std::max(next, index + 1);
    }
}

// Frees the index but leaves the counter alone, which is what keeps Next numbering from giving a
// removed object's number again.
void CameraParameters::objectVanished(const QString &path)
{
    QString kind;
    qint64 index;
    if (!splitIndex(path, &kind, &index))
        return;
    const auto used = m_usedIndices.find(kind);
    if (used == m_usedIndices.end())
        return;
    used->remove(index);
    if (used->isEmpty())
        m_usedIndices.erase(used);
}

// Both ends of a run are used indices: runs 0-2 and 5-5 make 3 + 1 = 4.
qint64 CameraParameters::UsedIndices::count() const
{
    qint64 used = 0;
    for (const auto &[first, last] : m_runs)
        used += last - first + 1;
    return used;
}

QString CameraParameters::maxObjectsProperty(const QString &templateName)
{
    for (const Template &candidate : templates()) {
        if (templateName == QLatin1String(candidate.name))
            return QLatin1String(candidate.maxProperty);
    }
    return QString();
}

// The limit is kept twice: in m_maxObjects, where handleAdd() enforces it, and as a listed
// property, where a client can read it. An existing property is changed in place, so it is not
// listed twice.
void CameraParameters::setMaxObjects(const QString &templateName, int most)
{
    m_maxObjects.insert(templateName, most);
    const QString property = maxObjectsProperty(templateName);
    for (Parameter &parameter : m_properties) {
        if (parameter.name == property) {
            parameter.value = QString::number(most);
            return;
        }
    }
    m_properties.append({property, QString::number(most)});
}

// Limits already set win over the values in the new list, so that what is listed still agrees with
// what handleAdd() enforces.
void CameraParameters::setProperties(const QList<Parameter> &properties)
{
    m_properties = properties;
    for (auto it = m_maxObjects.constBegin(); it != m_maxObjects.constEnd(); ++it)
        setMaxObjects(it.key(), it.value());
}

// With ofEveryEvent, the path is not looked at and the actions of all events are added up: two
// under "Event.E0" and three under "Event.E7" count as 5.
qint64 CameraParameters::objectCount(const QString &kindPath, bool ofEveryEvent) const
{
    if (!ofEveryEvent) {
        const auto used = m_usedIndices.constFind(kindPath);
        return used == m_usedIndices.constEnd() ? 0 : used->count();
    }
    // "Event.E0.Actions.A", "Event.E7.Actions.A", ...
    static const QRegularExpression actions(QStringLiteral("^Event\\.E[0-9]+\\.Actions\\.A$"));
    qint64 count = 0;
    for (auto it = m_usedIndices.constBegin(); it != m_usedIndices.constEnd(); ++it) {
        if (actions.match(it.key()).hasMatch())
            count += it->count();
    }
    return count;
}

qint64 CameraParameters::UsedIndices::lowestFree() const
{
    // Runs are sorted and never touch, so the index after the first run is free: runs 0-2 and 5-5
    // give 3. If the first run starts above 0, or there is none, 0 is free.
    const auto first = m_runs.cbegin();
    return first == m_runs.cend() || first->first > 0 ? 0 : first->second + 1;
}

qint64 CameraParameters::UsedIndices::freeFrom(qint64 from) const
{
    // The run that could hold the index is the last one starting at or before it, one step back
    // from upper_bound(). With runs 0-2 and 5-5, asking from 1 gives 3, and asking from 3 gives 3
    // itself.
    auto run = m_runs.upper_bound(from);
    if (run == m_runs.cbegin())
        return from;
    --run;
    return run->second >= from ? run->second + 1 : from;
}

// Takes "lowest", "next" or "shuffled:" with a decimal seed, as in "shuffled:42". Anything else, a
// missing seed included, returns false and leaves the numbering unchanged.
bool CameraParameters::setNumbering(const QString &mode)
{
    if (mode == u"lowest") {
        m_numbering = Numbering::Lowest;
        return true;
    }
    if (mode == u"next") {
        m_numbering = Numbering::Next;
        return true;
    }
    if (!mode.startsWith(u"shuffled:"))
        return false;
    bool ok = false;
    const quint64 seed = mode.mid(int(qstrlen("shuffled:"))).toULongLong(&ok);
    if (!ok)
        return false;
    m_numbering = Numbering::Shuffled;
    m_shuffle = seed;
    return true;
}

// Chooses an index but does not reserve it: it counts as used once set() stores the object's first
// parameter. Under Shuffled each call also moves the generator on, so an extra call would change
// the numbers that follow.
qint64 CameraParameters::newIndex(const QString &kind)
{
    const auto used = m_usedIndices.constFind(kind);
    const UsedIndices none;
    const UsedIndices &indices = used == m_usedIndices.constEnd() ? none : *used;
    switch (m_numbering) {
    case Numbering::Lowest:
        break;
    // With M0 to M3 created under this mode and M3 removed, the next is M4, where Lowest would
    // give M3 again. The highest used index is considered too, because objects that appeared under
    // another mode did not raise the counter.
    case Numbering::Next:
        // Every object that appeared raised the counter (objectAppeared()).
        return std::max(m_counters.value(kind, 0), indices.highest() + 1);
    case Numbering::Shuffled: {
        // A fixed generator (64-bit LCG): the same seed gives the same camera every run.
        m_shuffle = m_shuffle * 6364136223846793005ULL + 1442695040888963407ULL;
        // A span a little beyond the highest index lets numbers be skipped as well as gaps filled:
        // with highest index 4, the pick is 0 to 6, and a used pick moves up to the next free one.
        // The generator's upper bits are used because the low bits of such a generator repeat
        // after short cycles.
        const qint64 span = indices.highest() + 3;
        return indices.freeFrom(qint64((m_shuffle >> 33) % quint64(span)));
    }
    }
    return indices.lowestFree();
}

// Keeps the runs (first index to last) disjoint and merged where they touch, which lowestFree()
// and freeFrom() rely on. An index already present changes nothing.
void CameraParameters::UsedIndices::insert(qint64 index)
{
    const auto next = m_runs.upper_bound(index);
    const auto previous = next == m_runs.begin() ? m_runs.end() : std::prev(next);
    if (previous != m_runs.end() && previous->second >= index)
        return;
    const bool joinsPrevious = previous != m_runs.end() && previous->second + 1 == index;
    const bool joinsNext = next != m_runs.end() && next->first == index + 1;
    // The new index closes a gap of one: runs 0-1 and 3-4 with 2 added become 0-4. The end of the
    // next run is copied before that run is erased.
    if (joinsPrevious && joinsNext) {
        previous->second = next->second;
        m_runs.erase(next);
    } else if (joinsPrevious) {
        previous->second = index;
    } else if (joinsNext) {
        // A run's first index is its map key and cannot be changed in place, so the run is
        // replaced: 3-4 with 2 added becomes 2-4.
        const qint64 last = next->second;
        m_runs.erase(next);
        m_runs.emplace(index, last);
    } else {
        m_runs.emplace(index, index);
    }
}

void CameraParameters::UsedIndices::remove(qint64 index)
{
    auto run = m_runs.upper_bound(index);
    if (run == m_runs.begin())
        return;
    --run;
    const qint64 first = run->first;
    const qint64 last = run->second;
    if (index > last)
        return;
    // What remains on either side goes back as its own run: 0-4 without 2 becomes 0-1 and 3-4.
    // Removing an end leaves one run, and removing a run of one leaves none.
    m_runs.erase(run);
    if (first < index)
        m_runs.emplace(first, index - 1);
    if (index < last)
        m_runs.emplace(index + 1, last);
}

QList<CameraParameters::Parameter> CameraParameters::parameters() const
{
    QList<Parameter> all;
    all.reserve(size());
    for (const auto &entry : m_entries)
        all.append(entry.second);
    return all;
}

// Replaces the whole store. A name given twice keeps its first place and takes its last value.
void CameraParameters::setParameters(const QList<Parameter> &parameters)
{
    clear();
    for (const Parameter &parameter : parameters)
        set(parameter.name, parameter.value);
}

QList<CameraParameters::Parameter> CameraParameters::list(const QString &group) const
{
    if (group.isEmpty())
        return parameters();

    QList<Parameter> matches;
    const QStringList pattern = group.split(u'.');
    const qsizetype star = pattern.indexOf(QStringLiteral("*"));
    // Without a wildcard the indexes answer directly. A name can be both a parameter and a prefix
    // of others, so both are looked up, and the exact one is inserted by its sequence number to
    // keep the list in order.
    if (star < 0) {
        std::vector<quint64> sequences;
        const auto below = m_byPrefix.constFind(group);
        if (below != m_byPrefix.constEnd())
            sequences.assign(below->begin(), below->end());
        const auto exact = m_byName.constFind(group);
        if (exact != m_byName.constEnd())
            sequences.insert(std::lower_bound(sequences.begin(), sequences.end(), *exact), *exact);
        matches.reserve(qsizetype(sequences.size()));
        for (const quint64 sequence : sequences)
            matches.append(m_entries.at(sequence));
        return matches;
    }

    // Only names below the literal part before the first "*" can match.
    if (star == 0) {
        // A leading "*" leaves no literal part to look up, so every entry is tested.
        for (const auto &entry : m_entries) {
            if (matchesPattern(entry.second.name, pattern))
                matches.append(entry.second);
        }
        return matches;
    }
    // For "Event.*.Name" this looks up "Event" and tests just the parameters below it.
    const auto below = m_byPrefix.constFind(pattern.mid(0, star).join(u'.'));
    if (below == m_byPrefix.constEnd())
        return matches;
    for (const quint64 sequence : *below) {
        const Parameter &parameter = m_entries.at(sequence);
        if (matchesPattern(parameter.name, pattern))
            matches.append(parameter);
    }
    return matches;
}

// The flag in the reply tells whether the request was carried out on the store, in part or in
// full; list and refused requests leave it false.
CameraParameters::Reply CameraParameters::handle(const QByteArray &rawQuery)
{
    const QList<QueryItem> items = parseQuery(rawQuery, m_charset);
    const QueryItem *action = findItem(items, QStringLiteral("action"));
    Reply reply;
    if (!action)
        reply = {failed(QStringLiteral("no action given")), false};
    else if (action->value == u"list")
        reply = handleList(items);
    else if (action->value == u"add")
        reply = handleAdd(items);
    else if (action->value == u"remove")
        reply = handleRemove(items);
    else if (action->value == u"update")
        reply = handleUpdate(items);
    else
        reply = {failed(QStringLiteral("unknown action '%1'").arg(action->value)), false};
    reply.body = finished(std::move(reply.body));
    return reply;
}

// Drops the line end of the last line alone; those between lines stay.
QByteArray CameraParameters::finished(QByteArray body) const
{
    if (!m_finalLineBreak && body.endsWith(m_lineEnd))
        body.chop(m_lineEnd.size());
    return body;
}

// With the prefix "root", "root.Motion.M0" becomes "Motion.M0" and "root" alone becomes empty,
// which list() takes as everything. "rootless" is left as it is, since the prefix must end at a
// dot.
QString CameraParameters::withoutPrefix(const QString &name) const
{
    if (m_namePrefix.isEmpty())
        return name;
    if (name == m_namePrefix)
        return QString();
    if (name.startsWith(m_namePrefix + u'.'))
        return name.mid(m_namePrefix.size() + 1);
    return name;
}

bool CameraParameters::isPassword(const QString &name)
{
    return name.section(u'.', -1).compare(QLatin1String("password"), Qt::CaseInsensitive) == 0;
}

// The reply for a request refused as a whole: one error line for each parameter it names, with the
// store untouched.
QByteArray CameraParameters::refusal(const QByteArray &rawQuery) const
{
    QByteArray body;
    for (const QueryItem &item : parseQuery(rawQuery)) {
        if (!isControl(item.name))
            body += settingError(item.name, item.value);
    }
    return body.isEmpty() ? failed(QStringLiteral("nothing to set")) : body;
}

QByteArray CameraParameters::settingError(const QString &name, const QString &value) const
{
    // The configured prefix is taken off before "root." goes on, so that a name does not carry
    // both.
    const QString shown = m_rootInErrors && !name.startsWith(QLatin1String("root.")) ? u"root." + withoutPrefix(name) : name;
    return line(QStringLiteral("# Error: Error setting '%1' to '%2'!").arg(shown, value));
}

CameraParameters::Reply CameraParameters::handleList(const QList<QueryItem> &items)
{
    // No group, or an empty one, lists everything. Properties follow the stored parameters, and a
    // group matching neither gets an error line that repeats the client's own spelling.
    const QueryItem *group = findItem(items, QStringLiteral("group"));
    const QString requested = group ? group->value : QString();
    QList<Parameter> matches = list(withoutPrefix(requested));
    for (const Parameter &property : std::as_const(m_properties)) {
        if (inGroup(property.name, withoutPrefix(requested)))
            matches.append(property);
    }
    if (matches.isEmpty())
        return {line(QStringLiteral("# Error: Error -1 getting param in group '%1'").arg(requested)), false};

    const QByteArray prefix = m_namePrefix.isEmpty() ? QByteArray() : encode(m_namePrefix) + '.';
    QByteArray body;
    body.reserve(matches.size() * 48);
    for (const Parameter &parameter : matches) {
        body += prefix;
        body += encode(parameter.name);
        body += '=';
        // An empty password is listed as empty, not masked, so a client can still tell that none
        // is set.
        if (!m_passwordMask.isEmpty() && isPassword(parameter.name))
            body += parameter.value.isEmpty() ? QByteArray() : encode(m_passwordMask);
        else
            body += encode(parameter.value);
        body += m_lineEnd;
    }
    return {body, false};
}

// All checks come before newIndex() and the first set(), so a refused add leaves no half-made
// object and uses up no number.
CameraParameters::Reply CameraParameters::handleAdd(const QList<QueryItem> &items)
{
    const QueryItem *groupItem = findItem(items, QStringLiteral("group"));
    const QueryItem *templateItem = findItem(items, QStringLiteral("template"));
    if (!groupItem || groupItem->value.isEmpty())
        return {failed(QStringLiteral("no group given")), false};
    if (!templateItem || templateItem->value.isEmpty())
        return {failed(QStringLiteral("no template given")), false};

    // A reference, not a copy: groupPattern() needs the element found to lie in templates()
    // itself.
    const auto &all = templates();
    const auto found = std::find_if(all.cbegin(), all.cend(), [&](const Template &candidate) {
        return templateItem->value == QLatin1String(candidate.name);
    });
    if (found == all.cend())
        return {failed(QStringLiteral("unknown template '%1'").arg(templateItem->value)), false};

    const QString group = withoutPrefix(groupItem->value);
    if (!groupPattern(*found).match(group).hasMatch()) {
        return {failed(QStringLiteral("template '%1' does not belong in group '%2'")
                           .arg(templateItem->value, groupItem->value)),
                false};
    }
    // set() would bring a missing event into being as a mere prefix of its action, so the event
    // must exist first: for "Event.E2.Actions" that is "Event.E2".
    if (group.endsWith(u".Actions")) {
        const QString event = group.chopped(int(qstrlen(".Actions")));
        if (!hasObject(event))
            return {failed(QStringLiteral("no event '%1'").arg(event)), false};
    }

    // A line break would turn into a line of its own in every later list.
    QByteArray refused;
    for (const QueryItem &item : items) {
        if (!isControl(item.name) && (hasLineBreak(item.name) || hasLineBreak(item.value)))
            refused += settingError(item.name, item.value);
    }
    if (!refused.isEmpty())
        return {refused, false};

    const QString letter = QLatin1String(found->letter);
    // A template without an entry here has no limit. With a limit of 10, the add that finds 10
    // objects is refused; for "tcpaction" the actions of all events count together.
    const auto most = m_maxObjects.constFind(templateItem->value);
    if (most != m_maxObjects.constEnd()
        && objectCount(group + u'.' + letter, templateItem->value == u"tcpaction") >= *most) {
        return {failed(QStringLiteral("Maximum number of objects (%1) reached for group '%2'")
                           .arg(*most)
                           .arg(groupItem->value)),
                false};
    }
    const qint64 index = newIndex(group + u'.' + letter);
    const QString token = letter + QString::number(index);
    // The defaults go in first, so that the request's parameters below overwrite them while the
    // listed order stays that of the template.
    const QString path = group + u'.' + token + u'.';
    for (const auto &parameter : found->defaults)
        set(path + QLatin1String(parameter.first), QLatin1String(parameter.second));

    // Request parameters name the object without its index: "Motion.M.Name".
    const QString expected = group + u'.' + letter + u'.';
    QByteArray body;
    for (const QueryItem &item : items) {
        if (isControl(item.name))
            continue;
        const QString name = withoutPrefix(item.name);
        // "Motion.M.Name" leaves "Name", which is stored as "Motion.M3.Name" when the new token is
        // M3. A name outside the object, or one with an empty component, gets an error line, but
        // the object is still added.
        const QString key = name.mid(expected.size());
        if (!name.startsWith(expected) || !isValidName(key)) {
            body += settingError(item.name, item.value);
            continue;
        }
        set(path + key, item.value);
    }
    // Error lines come before the token line, so a client has to look past them to learn the new
    // token.
    body += line(token + QStringLiteral(" OK"));
    return {body, true};
}

CameraParameters::Reply CameraParameters::handleRemove(const QList<QueryItem> &items)
{
    const QueryItem *groupItem = findItem(items, QStringLiteral("group"));
    if (!groupItem || groupItem->value.isEmpty())
        return {failed(QStringLiteral("no group given")), false};
    const QString group = withoutPrefix(groupItem->value);
    // The last component must be letters followed by digits. This keeps a remove from emptying a
    // whole group such as "Motion" or "Event.E0.Actions".
    static const QRegularExpression object(QStringLiteral("\\.[A-Za-z]+[0-9]+$"));
    if (!object.match(group).hasMatch())
        return {failed(QStringLiteral("'%1' is not an object").arg(groupItem->value)), false};
    if (removeObject(group) == 0)
        return {failed(QStringLiteral("no object '%1'").arg(groupItem->value)), false};
    return {line(QStringLiteral("OK")), true};
}

CameraParameters::Reply CameraParameters::handleUpdate(const QList<QueryItem> &items)
{
    QList<std::pair<QString, QString>> assignments;
    for (const QueryItem &item : items) {
        if (item.name == u"action")
            continue;
        if (item.name == u"group") {
            // Uses the raw value: once decoded, an encoded "." or "=" inside a value could no
            // longer be told from the start of the next assignment.
            const auto chained = chainedAssignments(item.rawValue, m_charset);
            if (chained.isEmpty())
                return {failed(QStringLiteral("group '%1' holds no assignment").arg(item.value)), false};
            assignments += chained;
        } else {
            assignments.append({item.name, item.value});
        }
    }
    if (assignments.isEmpty())
        return {failed(QStringLiteral("nothing to update")), false};

    // Checked for all assignments before any is made: one line break refuses the whole request. An
    // unknown name, further down, costs just its own assignment.
    QByteArray errors;
    // A line break would turn into a line of its own in every later list.
    for (const auto &[name, value] : assignments) {
        if (hasLineBreak(name) || hasLineBreak(value))
            errors += settingError(name, value);
    }
    if (!errors.isEmpty())
        return {errors, false};
    bool changed = false;
    for (const auto &[name, value] : assignments) {
        const QString bare = withoutPrefix(name);
        // An update does not create parameters; a name not in the store is an error.
        if (!contains(bare)) {
            errors += settingError(name, value);
            continue;
        }
        set(bare, value);
        changed = true;
    }
    // "OK" is sent when every assignment was made. Otherwise the reply holds the error lines
    // alone, even if other parameters were set, and the flag is what tells of those.
    return {errors.isEmpty() ? line(QStringLiteral("OK")) : errors, changed};
}
