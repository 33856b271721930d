/*
 * Turns a camera's parameter listings into objects, stores them compactly, and finds, orders and
 * links them. parse() splits each line into object, parameter path and value and records what it
 * cannot use as an omission; linkReferences() runs after the groups are parsed, because a
 * reference is noted only if its target is present. ObjectList keeps an object either packed, as
 * bytes in a shared block, or open, as an editable CameraObject, and one record per object says
 * which. Look-ups go through a hash table that is built on demand and dropped whenever positions
 * change. CameraDefaults and possibleReferences() work on the parsed result.
 */
#include "cameraobjects_p.h"

#include <QSet>

#include <QHash>

#include <algorithm>

#include "reply_p.h"
#include "secrets.h"

namespace Kestrune {

namespace {

// The one server type that parse() accepts below the event server group. objectPrefix() spells the
// same component inside its own text, so the two must change together.
const char *const TcpServers = "TCP";

// Where a kind's objects stand below the listed group.
QString objectPrefix(Kind kind)
{
    switch (kind) {
    case Kind::Image:
        return QStringLiteral("Image.");
    case Kind::Motion:
        return QStringLiteral("Motion.");
    case Kind::EventServer:
        return QStringLiteral("EventServers.TCP.");
    case Kind::Event:
    case Kind::Action:
        return QStringLiteral("Event.");
    }
    return QString();
}

// The first place where @p group stands in @p components as whole components, or -1.
int groupStart(const QList<QStringView> &components, const QString &group)
{
    // Components before the group are skipped: in "root.Motion.M3.Name" the group Motion is found
    // at index 1. Whole components are compared, so a longer word that merely begins with the
    // group's name does not match.
    for (int i = 0; i < components.size(); ++i) {
        if (components.at(i) == group)
            return i;
    }
    return -1;
}

// The index of @p object in @p configuration, which gets it when it is new. One listing may
// come in several parts: an object already read from an earlier part is found again.
int objectIndex(const CameraObject &object, CameraConfiguration *configuration)
{
    const int found = configuration->indexOf(object.kind, object.token, object.eventToken);
    if (found >= 0)
        return found;
    const int index = int(configuration->objects.size());
    // The new object is left open for editing; the caller packs it when its lines are done.
    configuration->objects.appendOpen(object);
    return index;
}

} // namespace

// Whether XML 1.0 can carry the text. Tab, line feed and carriage return are the control
// characters it allows; escaping does not help with the others, so such text has to be kept out
// before a file is written.
bool isFileText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 && c != 0x09 && c != 0x0a && c != 0x0d)
            return false;
        if (c == 0xfffe || c == 0xffff)
            return false;
        if (QChar::isHighSurrogate(c)) {
            // A high surrogate counts only together with the low one after it; at the end of the
            // text it stands alone and fails.
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            // Skips the low half of the pair, which the next round would otherwise take for a lone
            // surrogate.
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

QString CameraObject::path() const
{
    // Tested first because group settings have no token: their path is the group alone. An action
    // needs its event as well, as in "Event.E1.Actions.A0".
    if (groupSettings)
        return GroupListing::groupOf(kind);
    if (kind == Kind::Action)
        return QLatin1String("Event.") + eventToken + QLatin1String(".Actions.") + token;
    return objectPrefix(kind) + token;
}

namespace {

// Packed text: each string its UTF-8 length (7 bits a byte, low bits first) and bytes;
// each list its count, then its items.
void putCount(QByteArray *out, quint32 count)
{
    // Seven bits go out per byte, and the high bit says that more follow. 300 becomes 0xAC 0x02:
    // the low bits 44 with the high bit set, then 300 >> 7 = 2. Counts below 128 take one byte.
    while (count >= 0x80) {
        out->append(char((count & 0x7f) | 0x80));
        count >>= 7;
    }
    out->append(char(count));
}

void putText(QByteArray *out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    putCount(out, quint32(utf8.size()));
    out->append(utf8);
}

// Reads packed text from front to back. It knows no end, so the calls must follow exactly the
// order in which packed() wrote the items.
struct PackedReader {
    const char *at;

    quint32 count()
    {
        quint32 value = 0;
        for (int shift = 0;; shift += 7) {
            const uchar byte = uchar(*at++);
            // Puts the low bits back first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
            value |= quint32(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
    }
    // Returns a view into the block, not a copy; calling it and ignoring the result is the cheap
    // way to skip a string.
    QByteArrayView bytes()
    {
        const quint32 size = count();
        const QByteArrayView view(at, qsizetype(size));
        at += size;
        return view;
    }
    QString text() { return QString::fromUtf8(bytes()); }
};

// The first block's size; each next one is twice the one before, up to the last size.
constexpr qsizetype FirstBlock = 4 * 1024;
// A text longer than this still gets a block of its own that is large enough.
constexpr qsizetype LargestBlock = 1024 * 1024;

// The seed is fixed, so indexOne() and find() arrive at the same hash for the same identity. Both
// must pass UTF-8 bytes in this order.
size_t identityHash(Kind kind, QByteArrayView eventToken, QByteArrayView token)
{
    return qHashMulti(0, int(kind), eventToken, token);
}

// Orders tokens by number and not by spelling. The first character is skipped, leading zeros are
// dropped, then the shorter rest is the smaller number: M2 comes before M10 because "2" is shorter
// than "10". With equal numbers the whole tokens decide, so M01 and M1 still have a fixed order.
// An empty token comes first.
bool tokenBytesLessThan(QByteArrayView a, QByteArrayView b)
{
    auto digits = [](QByteArrayView t) {
        QByteArrayView d = t.isEmpty() ? t : t.sliced(1);
        // Stops at the last digit, so that "M0" keeps its "0" and does not compare like an empty
        // token.
        while (d.size() > 1 && d.front() == '0')
            d = d.sliced(1);
        return d;
    };
    const QByteArrayView da = digits(a);
    const QByteArrayView db = digits(b);
    if (da.size() != db.size())
        return da.size() < db.size();
    if (const int c = da.compare(db); c != 0)
        return c < 0;
    return a.compare(b) < 0;
}

} // namespace

ObjectList::ObjectList(std::initializer_list<CameraObject> objects)
{
    for (const CameraObject &object : objects)
        append(object);
}

// Writes the object's text into the last block and returns a record that points to it; the caller
// has to store that record. Token and event token come first, so that identity look-ups and
// sorting read two strings and leave the parameters alone. Every reader in this class relies on
// this order: token, event token, parameters, references, unknown paths.
ObjectList::Record ObjectList::packed(const CameraObject &object)
{
    QByteArray text;
    putText(&text, object.token);
    putText(&text, object.eventToken);
    putCount(&text, quint32(object.parameters.size()));
    for (auto it = object.parameters.cbegin(); it != object.parameters.cend(); ++it) {
        putText(&text, it.key());
        putText(&text, it.value());
    }
    putCount(&text, quint32(object.references.size()));
    for (auto it = object.references.cbegin(); it != object.references.cend(); ++it) {
        putText(&text, it.key());
        // The kind takes one byte, so its value must stay below 256; at() reads it back the same
        // way.
        text.append(char(it.value()));
    }
    putCount(&text, quint32(object.unknown.size()));
    for (const QString &path : object.unknown)
        putText(&text, path);

    // A block is filled up to its capacity and never grows beyond it, so the text stays put.
    if (m_blocks.isEmpty() || m_blocks.constLast().capacity() - m_blocks.constLast().size() < text.size()) {
        // Half the first size stands in for a previous block, so the doubling below yields 4 KiB
        // for the first one, then 8 KiB and so on up to 1 MiB.
        const qsizetype previous = m_blocks.isEmpty() ? FirstBlock / 2 : m_blocks.constLast().capacity();
        QByteArray block;
        block.reserve(qMax(text.size(), qMin(previous * 2, LargestBlock)));
        m_blocks.append(block);
    }
    QByteArray &block = m_blocks.last();
    Record record;
    record.block = quint32(m_blocks.size() - 1);
    // Read before the text is appended: the block's size so far is where the text will start.
    record.offset = quint32(block.size());
    record.kind = object.kind;
    record.groupSettings = object.groupSettings;
    // Kept in the record too, so that hasReferencesAt() need not walk through the parameters to
    // find out.
    record.references = !object.references.isEmpty();
    block.append(text);
    return record;
}

const char *ObjectList::textOf(const Record &record) const
{
    // A record names its text by block number and offset, not by address, so it also holds in a
    // copy of the list. The returned pointer itself is good only until the list changes.
    return m_blocks.at(record.block).constData() + record.offset;
}

// Returns a copy in either state. Changing it does not change the list; operator[] is the way to
// edit.
CameraObject ObjectList::at(qsizetype index) const
{
    const Record &record = m_records.at(index);
    if (record.open)
        return m_open.at(record.offset);
    CameraObject object;
    object.kind = record.kind;
    object.groupSettings = record.groupSettings;
    PackedReader in {textOf(record)};
    object.token = in.text();
    object.eventToken = in.text();
    for (quint32 n = in.count(); n > 0; --n) {
        // Read in a statement of its own: the order in which a call's arguments are evaluated is
        // not fixed, and the path must be read before the value.
        const QString path = in.text();
        // The paths were written in map order, so each one belongs at the end, and the hint saves
        // the search for its place.
        object.parameters.insert(object.parameters.cend(), path, in.text());
    }
    for (quint32 n = in.count(); n > 0; --n) {
        const QString path = in.text();
        object.references.insert(object.references.cend(), path, Kind(uchar(*in.at++)));
    }
    const quint32 unknown = in.count();
    object.unknown.reserve(unknown);
    for (quint32 n = unknown; n > 0; --n)
        object.unknown.append(in.text());
    return object;
}

QString ObjectList::tokenAt(qsizetype index) const
{
    const Record &record = m_records.at(index);
    if (record.open)
        return m_open.at(record.offset).token;
    PackedReader in {textOf(record)};
    return in.text();
}

QString ObjectList::eventTokenAt(qsizetype index) const
{
    const Record &record = m_records.at(index);
    if (record.open)
        return m_open.at(record.offset).eventToken;
    PackedReader in {textOf(record)};
    // Skips the token, which is written before the event token.
    in.bytes();
    return in.text();
}

QString ObjectList::pathAt(qsizetype index) const
{
    CameraObject object;
    object.kind = kindAt(index);
    object.groupSettings = groupSettingsAt(index);
    object.token = tokenAt(index);
    object.eventToken = eventTokenAt(index);
    return object.path();
}

bool ObjectList::hasReferencesAt(qsizetype index) const
{
    const Record &record = m_records.at(index);
    return record.open ? !m_open.at(record.offset).references.isEmpty() : record.references;
}

// Empty when the object has no Name parameter.
QString ObjectList::nameAt(qsizetype index) const
{
    QByteArray store;
    return QString::fromUtf8(parameterBytes(index, "Name", &store));
}

// Finds one value without unpacking the object. A null view means there is no such parameter; an
// empty value gives a view that is empty but not null. For an open object the bytes live in store,
// for a packed one in the block, so the caller keeps store alive and leaves the list unchanged
// while using the view.
QByteArrayView ObjectList::parameterBytes(qsizetype index, QByteArrayView path, QByteArray *store) const
{
    const Record &record = m_records.at(index);
    if (record.open) {
        const CameraObject &object = m_open.at(record.offset);
        const auto it = object.parameters.constFind(QString::fromUtf8(path));
        if (it == object.parameters.cend())
            return QByteArrayView();
        *store = it->toUtf8();
        // Not null, also when empty.
        return QByteArrayView(store->constData(), store->size());
    }
    PackedReader in {textOf(record)};
    in.bytes();
    in.bytes();
    for (quint32 n = in.count(); n > 0; --n) {
        const QByteArrayView name = in.bytes();
        const QByteArrayView value = in.bytes();
        if (name == path)
            return value.isNull() ? QByteArrayView("", 0) : value;
    }
    return QByteArrayView();
}

CameraObject &ObjectList::appendOpen(const CameraObject &object)
{
    Record record;
    record.kind = object.kind;
    record.groupSettings = object.groupSettings;
    // The record goes in first because opened() fills in its place by index.
    m_records.append(record);
    return opened(m_records.size() - 1, object);
}

// Opens the object for editing and leaves it open until pack() or packAll(). The look-up index is
// not refreshed, so kind, token and event token must not be changed through the reference.
CameraObject &ObjectList::operator[](qsizetype index)
{
    const Record &record = m_records.at(index);
    if (record.open)
        return m_open[record.offset];
    return opened(index, at(index));
}

CameraObject &ObjectList::opened(qsizetype index, CameraObject object)
{
    // A record's offset has two meanings: the place in m_open while the object is open, the
    // position in the block once it is packed. Places given back are reused first, so opening and
    // packing one object after another needs very few of them.
    quint32 place;
    if (!m_freeOpen.isEmpty()) {
        place = m_freeOpen.takeLast();
        m_open[place] = std::move(object);
    } else {
        place = quint32(m_open.size());
        m_open.push_back(std::move(object));
    }
    Record &record = m_records[index];
    record.open = true;
    record.offset = place;
    return m_open[place];
}

void ObjectList::pack(qsizetype index)
{
    if (!m_records.at(index).open)
        return;
    const quint32 place = m_records.at(index).offset;
    CameraObject &object = m_open[place];
    // The record is replaced as a whole, which also ends its open state. This has to come before
    // the object is emptied below.
    m_records[index] = packed(object);
    // What the object held goes now, not when its place is taken again.
    object = CameraObject();
    m_freeOpen.append(place);
}

void ObjectList::packAll()
{
    // As many free places as places means that no object is open.
    if (m_freeOpen.size() == qsizetype(m_open.size()))
        return;
    for (qsizetype i = 0; i < m_records.size(); ++i)
        pack(i);
    m_open.clear();
    m_freeOpen.clear();
}

void ObjectList::append(const CameraObject &object)
{
    // The index need not be dropped, since no earlier object moves; find() adds the new one at its
    // next call.
    m_records.append(packed(object));
}

void ObjectList::removeAt(qsizetype index)
{
    const Record record = m_records.at(index);
    if (record.open) {
        // Releases what the object held and returns its place, as pack() does; otherwise packAll()
        // would go on counting it as open.
        m_open[record.offset] = CameraObject();
        m_freeOpen.append(record.offset);
    }
    m_records.removeAt(index);
    // Later objects have moved down by one. Single entries are not taken out of the table either,
    // because a gap would cut the probe sequences that run across it.
    unindex();
}

void ObjectList::clear()
{
    *this = ObjectList();
}

// Order matters, but state does not: an open object equals a packed one with the same content. The
// fields held in the records are compared first, which spares unpacking two objects that differ
// there.
bool ObjectList::operator==(const ObjectList &other) const
{
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i) {
        if (kindAt(i) != other.kindAt(i) || groupSettingsAt(i) != other.groupSettingsAt(i) || !(at(i) == other.at(i)))
            return false;
    }
    return true;
}

// Gives token and event token as UTF-8 views. An open object's bytes are put into the two stores,
// so its views end when the stores are used for the next object; a packed object's views point
// into its block.
ObjectList::Identity ObjectList::identityOf(qsizetype index, QByteArray *tokenStore, QByteArray *eventStore) const
{
    const Record &record = m_records.at(index);
    if (record.open) {
        const CameraObject &object = m_open.at(record.offset);
        *tokenStore = object.token.toUtf8();
        *eventStore = object.eventToken.toUtf8();
        return {*tokenStore, *eventStore};
    }
    PackedReader in {textOf(record)};
    Identity identity;
    identity.token = in.bytes();
    identity.eventToken = in.bytes();
    return identity;
}

void ObjectList::unindex() const
{
    // An empty table is what tells find() to build the index anew.
    m_table.clear();
    m_tags.clear();
    m_indexed = 0;
}

void ObjectList::indexAll() const
{
    // The size stays a power of two, which the mask in the probing needs, and starts with at least
    // a quarter of the slots free. For 100 objects 128 slots are too few (384 < 404), so it takes
    // 256.
    qsizetype slots = 16;
    while (slots * 3 < m_records.size() * 4 + 4)
        slots *= 2;
    m_table = QVector<qint32>(slots, -1);
    m_tags = QVector<quint8>(slots, 0);
    m_indexed = 0;
    for (qsizetype i = 0; i < m_records.size(); ++i)
        indexOne(i);
}

void ObjectList::indexOne(qsizetype index) const
{
    // Grows before the table is more than three quarters full: with 16 slots, the thirteenth
    // object makes it 32. The recursive calls find the larger table and do not grow it again.
    if ((m_indexed + 1) * 4 > m_table.size() * 3) {
        // Full enough: a table twice the size, every object in it again.
        const qsizetype upTo = index;
        const qsizetype slots = qMax<qsizetype>(16, m_table.size() * 2);
        m_table = QVector<qint32>();
        m_table = QVector<qint32>(slots, -1);
        m_tags = QVector<quint8>(slots, 0);
        m_indexed = 0;
        for (qsizetype i = 0; i < upTo; ++i)
            indexOne(i);
    }
    QByteArray tokenStore, eventStore;
    const Identity identity = identityOf(index, &tokenStore, &eventStore);
    const Kind kind = m_records.at(index).kind;
    const size_t hash = identityHash(kind, identity.eventToken, identity.token);
    // Eight hash bits from above those that choose the slot in tables of usual size. They rule out
    // most other objects without reading their text.
    const quint8 tag = quint8(hash >> 24);
    const qsizetype mask = m_table.size() - 1;
    // Taken only now, since growing above replaces both tables.
    qint32 *table = m_table.data();
    quint8 *tags = m_tags.data();
    QByteArray otherToken, otherEvent;
    // Tries slot after slot, wrapping at the end. It stops because the load limit guarantees free
    // slots.
    for (qsizetype at = qsizetype(hash) & mask;; at = (at + 1) & mask) {
        if (table[at] < 0) {
            table[at] = qint32(index);
            tags[at] = tag;
            break;
        }
        if (tags[at] != tag || m_records.at(table[at]).kind != kind)
            continue;
        // The first of two objects with one identity, as a scan from the start finds it.
        const Identity other = identityOf(table[at], &otherToken, &otherEvent);
        if (other.token == identity.token && other.eventToken == identity.eventToken)
            break;
    }
    // Also counts an object that got no slot because an earlier one has its identity; otherwise
    // find() would try to add it forever.
    m_indexed = index + 1;
}

// Returns the first object with this identity, or -1. Although const, it builds and extends the
// index, so two threads must not call it on one list at the same time.
int ObjectList::find(Kind kind, const QString &token, const QString &eventToken) const
{
    if (m_indexed > m_records.size() || m_table.isEmpty())
        indexAll();
    // Adds the objects appended since the last look-up, in order, so that the first of equal
    // identities wins.
    while (m_indexed < m_records.size())
        indexOne(m_indexed);
    const QByteArray tokenBytes = token.toUtf8();
    const QByteArray eventBytes = eventToken.toUtf8();
    const size_t hash = identityHash(kind, eventBytes, tokenBytes);
    const quint8 tag = quint8(hash >> 24);
    const qsizetype mask = m_table.size() - 1;
    QByteArray otherToken, otherEvent;
    for (qsizetype at = qsizetype(hash) & mask;; at = (at + 1) & mask) {
        const qint32 index = m_table.at(at);
        // A free slot ends the search: indexOne() would have used it for this identity.
        if (index < 0)
            return -1;
        if (m_tags.at(at) != tag || m_records.at(index).kind != kind)
            continue;
        const Identity other = identityOf(index, &otherToken, &otherEvent);
        if (other.token == QByteArrayView(tokenBytes) && other.eventToken == QByteArrayView(eventBytes))
            return index;
    }
}

namespace {

// The order of a file, by kind, the group's own settings first, then event token and token.
struct Place {
    Kind kind;
    bool groupSettings;
    QByteArrayView eventToken;
    QByteArrayView token;

    bool operator<(const Place &other) const
    {
        // The numeric order of the Kind values is the order in the file, so rearranging the
        // enumeration rearranges files.
        if (kind != other.kind)
            return int(kind) < int(other.kind);
        if (groupSettings != other.groupSettings)
            return groupSettings;
        if (eventToken != other.eventToken)
            return tokenBytesLessThan(eventToken, other.eventToken);
        return tokenBytesLessThan(token, other.token);
    }
};

} // namespace

// Does not check the position; placeOf() gives the one that keeps the list in file order.
void ObjectList::insert(qsizetype index, const CameraObject &object)
{
    m_records.insert(index, packed(object));
    // Every later object moved: the index is made again at the next look-up.
    unindex();
}

// Binary search, so the list must already be in file order. With M0, M2, M10 and a new M3 it looks
// at M2, then at M10, and returns 2. An object equal in order to existing ones goes after them.
qsizetype ObjectList::placeOf(const CameraObject &object) const
{
    const QByteArray token = object.token.toUtf8();
    const QByteArray eventToken = object.eventToken.toUtf8();
    // Holds views only; the two byte arrays above must live as long as it does.
    const Place place {object.kind, object.groupSettings, eventToken, token};
    // The first object that goes after it, as std::upper_bound finds it.
    qsizetype low = 0;
    qsizetype high = m_records.size();
    QByteArray tokenStore, eventStore;
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        const Identity identity = identityOf(middle, &tokenStore, &eventStore);
        const Place other {m_records.at(middle).kind, m_records.at(middle).groupSettings, identity.eventToken, identity.token};
        if (place < other)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

void ObjectList::sortObjects()
{
    // The comparison reads identities from packed text, so no object may be open while sorting.
    packAll();
    auto identity = [this](const Record &record) {
        PackedReader in {textOf(record)};
        Identity found;
        found.token = in.bytes();
        found.eventToken = in.bytes();
        return found;
    };
    const auto before = [&identity](const Record &a, const Record &b) {
        if (a.kind != b.kind)
            return int(a.kind) < int(b.kind);
        if (a.groupSettings != b.groupSettings)
            return a.groupSettings;
        const Identity x = identity(a);
        const Identity y = identity(b);
        return Place {a.kind, a.groupSettings, x.eventToken, x.token} < Place {b.kind, b.groupSettings, y.eventToken, y.token};
    };
    // A camera lists its objects in token order: then nothing moves and the index stays right.
    if (std::is_sorted(m_records.cbegin(), m_records.cend(), before))
        return;
    // Moves the small records, not the text in the blocks. Stable, so objects of equal rank keep
    // their order and the first of them stays first.
    std::stable_sort(m_records.begin(), m_records.end(), before);
    unindex();
}

int CameraConfiguration::insertObject(const CameraObject &object)
{
    const qsizetype index = objects.placeOf(object);
    objects.insert(index, object);
    return int(index);
}

void CameraConfiguration::removeObjects(const QVector<int> &indices)
{
    // Goes from the back so that the remaining indices stay right: for 1 and 3, object 3 goes
    // first and 1 is still in place. The indices must therefore ascend without repeats.
    for (qsizetype i = indices.size() - 1; i >= 0; --i)
        objects.removeAt(indices.at(i));
}

// Null for a kind without an entry in the table.
const char *limitProperty(Kind kind)
{
    for (const LimitProperty &property : LimitProperties) {
        if (property.kind == kind)
            return property.name;
    }
    return nullptr;
}

namespace GroupListing {

QString limitsGroup()
{
    return QStringLiteral("Properties");
}

// Picks the known limits out of a listing and ignores every other line. A value that is not a
// whole number, or is negative, sets nothing, so such a kind has no limit from this line.
void parseLimits(const QStringList &lines, CameraConfiguration *configuration)
{
    QString name;
    QString value;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('#')) || !Reply::splitLine(line, &name, &value))
            continue;
        // "Properties.Motion..." or, below leading components, "root.Properties.Motion...".
        qsizetype start = 0;
        if (!name.startsWith(limitsGroup() + QLatin1Char('.'))) {
            // The dots on both sides make it match a whole component. In "root.Properties.Motion"
            // the search gives 4, and the step below moves to 5, the start of "Properties".
            start = name.indexOf(QLatin1Char('.') + limitsGroup() + QLatin1Char('.'));
            if (start < 0)
                continue;
            ++start;
        }
        const QStringView bare = QStringView(name).mid(start);
        for (const LimitProperty &property : LimitProperties) {
            if (bare != QLatin1String(property.name))
                continue;
            bool ok = false;
            const int most = value.trimmed().toInt(&ok);
            if (ok && most >= 0)
                configuration->limits.insert(property.kind, most);
        }
    }
}

// Actions are missing on purpose: they stand inside the event group, and parse() makes them from
// its lines.
QVector<Kind> listedKinds()
{
    return {Kind::Image, Kind::Motion, Kind::EventServer, Kind::Event};
}

QString groupOf(Kind kind)
{
    switch (kind) {
    case Kind::Image:
        return QStringLiteral("Image");
    case Kind::Motion:
        return QStringLiteral("Motion");
    case Kind::EventServer:
        return QStringLiteral("EventServers");
    case Kind::Event:
    case Kind::Action:
        return QStringLiteral("Event");
    }
    return QString();
}

// Adds the lines of one listed group to the configuration. It may be called again with further
// parts of the same listing. A line that does not fit becomes an omission with its reason, and the
// rest goes on. On return no object opened here is left open.
void parse(Kind kind, const QStringList &lines, CameraConfiguration *configuration)
{
    const QString group = groupOf(kind);
    QString name;
    QString value;
    auto omit = [configuration](const QString &parameter, const QString &reason) {
        configuration->omissions.append({parameter, reason});
    };
    // The object the last line went to, open for the lines after it: a camera lists an
    // object's parameters together, and each object is packed once it is done.
    int open = -1;
    // Returns the object for editing and packs the one edited before, so about one object at a
    // time is held unpacked however long the listing is.
    auto edit = [configuration, &open](int index) -> CameraObject & {
        if (open != index && open >= 0)
            configuration->objects.pack(open);
        open = index;
        return configuration->objects[index];
    };

    for (const QString &line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (!Reply::splitLine(line, &name, &value)) {
            omit(line, QStringLiteral("not a parameter line"));
            continue;
        }
        if (!isFileText(name)) {
            omit(name, QStringLiteral("its name holds control characters, which a file cannot carry"));
            continue;
        }
        // Views into the name: a line's components are not copied, only its token and path.
        const QList<QStringView> components = QStringView(name).split(QLatin1Char('.'));
        int next = groupStart(components, group);
        if (next < 0) {
            omit(name, QStringLiteral("not in the group %1 that was listed").arg(group));
            continue;
        }
        ++next;
        // A setting of the group itself: everything after the group is its path.
        const int settingStart = next;
        bool ofGroup = false;
        if (kind == Kind::EventServer) {
            // A server of another type shows itself by a token after its type, as F0 in
            // "EventServers.FTP.F0.Name". Without a token there, the line is a setting of the
            // group and is kept as one.
            if (next < components.size() && components.at(next) != QLatin1String(TcpServers)
                && next + 1 < components.size() && Reply::isToken(components.at(next + 1))) {
                omit(name, QStringLiteral("an event server of a type the tool cannot add (only TCP servers)"));
                continue;
            }
            if (next >= components.size() || components.at(next) != QLatin1String(TcpServers))
                ofGroup = true;
            else
                ++next;
        }
        // For event servers this is the component after TCP. When it is no token, the setting's
        // path still begins at settingStart and so keeps the "TCP".
        if (!ofGroup && (next >= components.size() || !Reply::isToken(components.at(next))))
            ofGroup = true;
        if (ofGroup) {
            if (settingStart >= components.size()) {
                omit(name, QStringLiteral("the group %1 itself, not one of its settings").arg(group));
                continue;
            }
            // Two dots in a row or a dot at the end leave an empty component, which would give a
            // path with a nameless part.
            if (std::any_of(components.cbegin() + settingStart, components.cend(), [](QStringView c) { return c.isEmpty(); })) {
                omit(name, QStringLiteral("its name has an empty component"));
                continue;
            }
            if (!isFileText(value)) {
                omit(name, QStringLiteral("its value holds control characters, which a file cannot carry"));
                continue;
            }
            // The token stays empty, so all settings of one group find the same object.
            CameraObject settings;
            settings.kind = kind;
            settings.groupSettings = true;
            const int index = objectIndex(settings, configuration);
            // The component is a view into name, so the distance between the two pointers is its
            // position there, and the path keeps its dots. This works only while name is unchanged
            // since it was split.
            edit(index).parameters.insert(name.mid(components.at(settingStart).data() - name.constData()), value);
            continue;
        }
        CameraObject object;
        object.kind = kind;
        object.token = components.at(next++).toString();
        // "Event.E1.Actions.A0.Type" first yields the token E1. Here E1 becomes the event token
        // and A0 the token, and the path that is left is "Type".
        if (kind == Kind::Event && next < components.size() && components.at(next) == QLatin1String("Actions")) {
            if (next + 2 >= components.size() || !Reply::isToken(components.at(next + 1))) {
                omit(name, QStringLiteral("a setting of the event's actions, not of one action"));
                continue;
            }
            object.kind = Kind::Action;
            object.eventToken = object.token;
            object.token = components.at(next + 1).toString();
            next += 2;
        }
        // The name ends with the token, as in "Motion.M3", so there is no parameter to store.
        if (next >= components.size()) {
            omit(name, QStringLiteral("an object itself, not one of its parameters"));
            continue;
        }
        if (std::any_of(components.cbegin() + next, components.cend(), [](QStringView c) { return c.isEmpty(); })) {
            omit(name, QStringLiteral("its name has an empty component"));
            continue;
        }
        if (!isFileText(value)) {
            omit(name, QStringLiteral("its value holds control characters, which a file cannot carry"));
            continue;
        }

        // An action's event is an object too, also when it lists nothing but its actions.
        if (object.kind == Kind::Action) {
            CameraObject event;
            event.kind = Kind::Event;
            event.token = object.eventToken;
            // Found or added before the action itself. It is packed at once unless it is the
            // object being edited, which edit() packs when it moves on.
            const int eventIndex = objectIndex(event, configuration);
            if (eventIndex != open)
                configuration->objects.pack(eventIndex);
        }
        const int index = objectIndex(object, configuration);
        // Cut from the name by pointer distance, as above: in "root.Motion.M3.Name" the component
        // starts at 15, which leaves "Name".
        const QString path = name.mid(components.at(next).data() - name.constData());
        // A camera lists a set password as a mask: its value is not known.
        if (isMaskedSecret(value) && isSecretParameter(path))
            edit(index).setUnknown(path);
        else
            edit(index).parameters.insert(path, value);
    }
    // The last object has no following line that would pack it.
    if (open >= 0)
        configuration->objects.pack(open);
}

// Marks parameters whose value is the token of an object in the configuration. Run it once every
// group is parsed: a token whose object is not there yet stays an ordinary value. References
// already noted are kept, so it can be run again.
void linkReferences(CameraConfiguration *configuration)
{
    ObjectList &objects = configuration->objects;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const Kind kind = objects.kindAt(i);
        // Decided from the record alone, so objects of kinds that hold no references are not
        // unpacked.
        if (objects.groupSettingsAt(i)
            || std::none_of(std::begin(ReferenceParameters), std::end(ReferenceParameters),
                            [kind](const ReferenceParameter &reference) { return reference.kind == kind; }))
            continue;
        const CameraObject object = objects.at(i);
        QMap<QString, Kind> references = object.references;
        for (const ReferenceParameter &reference : ReferenceParameters) {
            if (reference.kind != kind)
                continue;
            const QString path = QLatin1String(reference.path);
            const auto it = object.parameters.constFind(path);
            if (it == object.parameters.constEnd() || it->isEmpty())
                continue;
            if (configuration->indexOf(reference.target, *it) >= 0)
                references.insert(path, reference.target);
        }
        // Opening and packing writes the object's text anew, so it is done only when something was
        // added.
        if (references != object.references) {
            objects[i].references = references;
            objects.pack(i);
        }
    }
}

} // namespace GroupListing

// Learns from a newly added object: what it holds beyond what was sent came from the camera. Sent
// Name, held Name and Sensitivity: Sensitivity is learned. Names add up over several objects of a
// kind.
void CameraDefaults::learn(Kind kind, const QStringList &sent, const QStringList &held)
{
    QSet<QString> given(held.cbegin(), held.cend());
    for (const QString &path : sent)
        given.remove(path);
    // A new object holds nothing of its own but what the camera gave it.
    parameters[int(kind)].unite(given);
}

QMap<QString, QStringList> CameraDefaults::toMap() const
{
    QMap<QString, QStringList> defaults;
    for (const ObjectKind &kind : ObjectKinds) {
        QStringList names(parameters[int(kind.kind)].cbegin(), parameters[int(kind.kind)].cend());
        // A set has no fixed order; sorting makes the result the same each time. Kinds with
        // nothing learned are left out.
        names.sort();
        if (!names.isEmpty())
            defaults.insert(QLatin1String(kind.element), names);
    }
    return defaults;
}

CameraDefaults CameraDefaults::fromMap(const QMap<QString, QStringList> &defaults)
{
    CameraDefaults made;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const ObjectKind *kind = kindOfElement(it.key());
        // Unknown element names and image sources are passed over without an error. Names repeated
        // in a list collapse into one.
        if (kind && kind->kind != Kind::Image)
            made.parameters[int(kind->kind)] = QSet<QString>(it.value().cbegin(), it.value().cend());
    }
    return made;
}

// The target is an index, so this must be the configuration the finding came from, with no object
// moved since. It reads, for example, "Event.E1.Type may refer to Motion M3".
QString PossibleReference::text(const CameraConfiguration &configuration) const
{
    const CameraObject &named = configuration.objects.at(target);
    return QStringLiteral("%1 may refer to %2 %3").arg(parameter, QLatin1String(objectKind(named.kind).element), named.token);
}

// Looks for values that equal the token of an object but stand in parameters not known as
// references. The match is by text alone, so a finding is a hint and not a proof.
QVector<PossibleReference> possibleReferences(const CameraConfiguration &configuration)
{
    // Image sources and actions keep their tokens on a restore, or are never named.
    static constexpr Kind Renumbered[] = {Kind::Motion, Kind::EventServer, Kind::Event};
    QVector<PossibleReference> found;
    for (int index = 0; index < configuration.objects.size(); ++index) {
        const CameraObject &object = configuration.objects.at(index);
        if (object.groupSettings)
            continue;
        for (auto it = object.parameters.constBegin(); it != object.parameters.constEnd(); ++it) {
            // A quick test first, which spares the look-ups for ordinary values.
            if (!Reply::isToken(it.value()))
                continue;
            const bool listed = std::any_of(std::begin(ReferenceParameters), std::end(ReferenceParameters),
                                            [&](const ReferenceParameter &reference) {
                                                return reference.kind == object.kind && it.key() == QLatin1String(reference.path);
                                            });
            // Known reference parameters are the business of linkReferences().
            if (listed)
                continue;
            for (const Kind kind : Renumbered) {
                const int target = configuration.indexOf(kind, it.value());
                // An object that holds its own token is not reported. The first kind that has the
                // token wins, so a parameter gives at most one finding even when several kinds use
                // the same token.
                if (target >= 0 && target != index) {
                    found.append({index, object.path() + QLatin1Char('.') + it.key(), target});
                    break;
                }
            }
        }
    }
    return found;
}

} // namespace Kestrune
