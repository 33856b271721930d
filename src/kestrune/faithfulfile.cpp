/*
 * Turns a CameraConfiguration into the text of a faithful capture and back. Writing walks the
 * object list once, puts each event's actions inside that event and marks references and secrets
 * whose value is unknown. Reading pulls XML tokens through one Reader, whose methods each consume
 * an element up to its end tag, add what they find to a fresh configuration and stop at the first
 * thing the format does not have. References are checked after the last element, since an object
 * may refer to one further down. The two directions mirror each other, so a change to escaping or
 * attributes must be made in both.
 */
#include "faithfulfile_p.h"

#include <QBuffer>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "reply_p.h"
#include "secrets.h"

namespace Kestrune {
namespace FaithfulFile {

namespace {

const QLatin1String ParameterElement("Parameter");
const QLatin1String OmittedElement("Omitted");

// A lone carriage return would come back as a line feed: it goes as a reference.
void writeValue(QXmlStreamWriter &writer, const QString &value)
{
    // Copies the value in runs between carriage returns: "a\rb" goes out as "a", the reference
    // &#13; and "b". start is the first character not yet written, so a value without a carriage
    // return is written whole by the last call.
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('\r')) {
            writer.writeCharacters(value.mid(start, i - start));
            writer.writeEntityReference(QStringLiteral("#13"));
            start = i + 1;
        }
    }
    writer.writeCharacters(value.mid(start));
}

// The pair unknown="secret" says that the object has this secret parameter but the file does not
// hold its value. That differs from an empty value, which is written as an ordinary parameter.
const QLatin1String UnknownAttribute("unknown");
const QLatin1String UnknownSecret("secret");

// How many "$" a secret's value starts with before "{secret:": one is a placeholder, and a
// value of the camera's own that looks like one is written with one more.
qsizetype placeholderDollars(const QString &value)
{
    // Counts the whole run of leading dollars, then looks at what follows it. "${secret:a}" gives
    // 1 and "$${secret:a}" gives 2, while "$5" gives 0, because dollars before any other text need
    // no escaping.
    qsizetype dollars = 0;
    while (dollars < value.size() && value.at(dollars) == QLatin1Char('$'))
        ++dollars;
    // The + 1 steps over the placeholder's own leading dollar, which the loop has already counted.
    return dollars > 0 && QStringView(value).mid(dollars).startsWith(QLatin1String(SecretPlaceholderStart + 1)) ? dollars : 0;
}

// Written as an empty element because readParameter() refuses an unknown parameter that holds any
// text.
void writeUnknown(QXmlStreamWriter &writer, const QString &path)
{
    writer.writeEmptyElement(ParameterElement);
    writer.writeAttribute(QStringLiteral("name"), path);
    writer.writeAttribute(UnknownAttribute, UnknownSecret);
}

// Merges two sequences, the parameters with a value and the paths of unknown ones, into one list
// ordered by path. Parameters A and C with B unknown come out as A, B, C. Both sequences must be
// in ascending order, or unknown entries land out of place.
void writeParameters(QXmlStreamWriter &writer, const CameraObject &object)
{
    auto unknown = object.unknown.cbegin();
    for (auto it = object.parameters.constBegin(); it != object.parameters.constEnd(); ++it) {
        // Writes the unknown paths that sort before this parameter. The iterator is kept across
        // the outer loop, so each unknown path is written once.
        for (; unknown != object.unknown.cend() && *unknown < it.key(); ++unknown)
            writeUnknown(writer, *unknown);
        writer.writeStartElement(ParameterElement);
        writer.writeAttribute(QStringLiteral("name"), it.key());
        const auto reference = object.references.constFind(it.key());
        if (reference != object.references.constEnd())
            writer.writeAttribute(QStringLiteral("refers"), QLatin1String(objectKind(*reference).element));
        // Adds the escaping dollar that readParameter() takes off again: a camera value
        // "${secret:a}" is stored as "$${secret:a}". Without it the value would be read back as an
        // unfilled placeholder and lost. Other parameters keep such text unchanged, as the reader
        // unescapes secrets alone.
        if (placeholderDollars(it.value()) > 0 && isSecretParameter(it.key()))
            writeValue(writer, QLatin1Char('$') + it.value());
        else
            writeValue(writer, it.value());
        writer.writeEndElement();
    }
    // What is left sorts after the last parameter; for an object with no parameters that is every
    // unknown path.
    for (; unknown != object.unknown.cend(); ++unknown)
        writeUnknown(writer, *unknown);
}

// A name as the camera listed it may hold what XML cannot carry: such characters are
// written as \xNN, and a very long name is cut. Showing a shown name changes nothing.
QString shownName(const QString &name)
{
    constexpr qsizetype MaximumLength = 300;
    QString shown;
    // Working on code points rather than UTF-16 units keeps a surrogate pair in one piece when the
    // name is cut.
    const QList<uint> codePoints = name.toUcs4();
    for (const uint c : codePoints) {
        // The range below 0x20 includes tab and line feed, so a shown name stays on one line. Code
        // 7 becomes \x07, and 0xfffe becomes \xfffe, since the width of two is a minimum.
        const QString piece = c < 0x20 || c == 0xfffd || c == 0xfffe || c == 0xffff
            ? QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'))
            : QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        // Measured before appending, so an escape such as \x07 is either kept whole or dropped,
        // and the result never exceeds the limit.
        if (shown.size() + piece.size() > MaximumLength)
            break;
        shown += piece;
    }
    return shown;
}

const ObjectKind *kindOfFileElement(QStringView element)
{
    const ObjectKind *kind = kindOfElement(element);
    return kind;
}

// Reads one file, once: the constructor attaches the data and read() consumes it. The target
// configuration is filled as elements arrive, so after a failure it holds a partial result that
// the caller must throw away.
class Reader
{
public:
    Reader(const QByteArray &data, CameraConfiguration *configuration)
        : m_configuration(configuration)
    {
        // The data must be set before the buffer is opened, as QBuffer ignores setData() while it
        // is open.
        m_data.setData(data);
        // Read through a device, the text is decoded a block at a time; given the bytes,
        // the reader would decode the whole file at once, twice its size again.
        m_data.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_data);
    }

    bool read(QString *why, Kestrune::Error *error)
    {
        // checkReferences() needs all objects present, so it runs only once readRoot() has
        // succeeded.
        const bool ok = readRoot() && checkReferences();
        if (!ok) {
            *why = m_why;
            if (error)
                *error = m_error;
        }
        return ok;
    }

private:
    // Returns false so that a caller can record the reason and leave in one statement. The first
    // reason is kept, with the line the reader has reached at that moment.
    bool fail(const QString &what, Kestrune::Error error = Kestrune::Error::FileNotConfiguration)
    {
        if (m_why.isEmpty()) {
            m_error = error;
            m_why = QStringLiteral("line %1: %2").arg(m_reader.lineNumber()).arg(what);
        }
        return false;
    }

    // The next start or end element; text of spacing alone and comments are skipped.
    bool next(QXmlStreamReader::TokenType *token)
    {
        while (!m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
                *token = m_reader.tokenType();
                return true;
            case QXmlStreamReader::Characters:
                // The indentation that write() puts between elements arrives here as whitespace
                // and is passed over. Parameter values do not come this way: readParameter() takes
                // them with readElementText(), which keeps their spacing.
                if (!m_reader.isWhitespace())
                    return fail(QStringLiteral("text where an element belongs"));
                break;
            case QXmlStreamReader::DTD:
                return fail(QStringLiteral("a document type declaration, which this format does not have"),
                            Kestrune::Error::FileEntityRefused);
            case QXmlStreamReader::EntityReference:
                return fail(QStringLiteral("an entity that is not expanded"), Kestrune::Error::FileEntityRefused);
            case QXmlStreamReader::Invalid:
                return fail(QStringLiteral("not well-formed XML: %1").arg(m_reader.errorString()),
                            Kestrune::Error::FileNotWellFormed);
            default:
                break;
            }
        }
        return fail(QStringLiteral("the file ends too early"), Kestrune::Error::FileNotWellFormed);
    }

    // Checks the attributes of the start element the reader stands on, so it must be called before
    // the next token is read. Both an unlisted attribute and a missing required one fail; an
    // optional one may be absent.
    bool attributesAre(const QStringList &required, const QStringList &optional = {})
    {
        const QXmlStreamAttributes attributes = m_reader.attributes();
        for (const QXmlStreamAttribute &attribute : attributes) {
            const QString name = attribute.qualifiedName().toString();
            if (!required.contains(name) && !optional.contains(name))
                return fail(QStringLiteral("<%1> has an attribute %2 this format does not have")
                                .arg(m_reader.name().toString(), name));
        }
        for (const QString &name : required) {
            if (!attributes.hasAttribute(name))
                return fail(QStringLiteral("<%1> lacks its attribute %2").arg(m_reader.name().toString(), name));
        }
        return true;
    }

    bool readRoot()
    {
        QXmlStreamReader::TokenType token;
        if (!next(&token))
            return false;
        if (token != QXmlStreamReader::StartElement || m_reader.name() != QLatin1String(RootElement))
            return fail(QStringLiteral("the root element is not <%1>").arg(QLatin1String(RootElement)));
        const QStringView version = m_reader.attributes().value(QStringLiteral("version"));
        // Compared before the other attributes are checked, so that a file of another version is
        // reported as such and not for an attribute that version may have added.
        if (version != QLatin1String(Version))
            return fail(QStringLiteral("format version \"%1\", this Kestrune reads version %2")
                            .arg(version.toString(), QLatin1String(Version)));
        if (!attributesAre({QStringLiteral("version")}))
            return false;
        for (;;) {
            if (!next(&token))
                return false;
            // Every reader called from this loop consumes its element's end tag, so an end tag
            // seen here is the root's own.
            if (token == QXmlStreamReader::EndElement)
                break;
            if (m_reader.name() == OmittedElement) {
                if (!readOmitted())
                    return false;
                continue;
            }
            const ObjectKind *kind = kindOfFileElement(m_reader.name());
            // An action needs the token of its event, so it is accepted inside an event element
            // only.
            if (!kind || kind->kind == Kind::Action)
                return fail(QStringLiteral("<%1> is no object this format holds").arg(m_reader.name().toString()));
            if (!readObject(kind->kind, QString()))
                return false;
        }
        // Nothing may follow the root but spacing and comments.
        while (!m_reader.atEnd()) {
            m_reader.readNext();
            if (m_reader.isStartElement() || (m_reader.isCharacters() && !m_reader.isWhitespace()))
                return fail(QStringLiteral("content after the root element"), Kestrune::Error::FileNotWellFormed);
        }
        if (m_reader.hasError())
            return fail(QStringLiteral("not well-formed XML: %1").arg(m_reader.errorString()),
                        Kestrune::Error::FileNotWellFormed);
        // Sorting has to wait until here, because readObject() holds on to list indexes while the
        // objects are being read.
        m_configuration->sortObjects();
        return true;
    }

    bool readOmitted()
    {
        // The attributes are taken before next() moves on to the end tag. Text inside the element
        // is refused by next(), a child element by the check after it.
        if (!attributesAre({QStringLiteral("parameter"), QStringLiteral("reason")}))
            return false;
        const QXmlStreamAttributes attributes = m_reader.attributes();
        m_configuration->omissions.append({attributes.value(QStringLiteral("parameter")).toString(),
                                           attributes.value(QStringLiteral("reason")).toString()});
        QXmlStreamReader::TokenType token;
        if (!next(&token))
            return false;
        if (token != QXmlStreamReader::EndElement)
            return fail(QStringLiteral("<Omitted> holds an element"));
        return true;
    }

    // Reads one object with everything inside it, and calls itself for the actions of an event;
    // eventToken is empty for any other kind. The nesting ends there, as an action accepts nothing
    // but parameters.
    bool readObject(Kind kind, const QString &eventToken)
    {
        // Without a token, an object element holds the settings of its group itself.
        const bool ofGroup = kind != Kind::Action && !m_reader.attributes().hasAttribute(QStringLiteral("token"));
        // Group settings take no attributes at all. An action without a token does not count as
        // group settings, so it fails here for lacking one.
        if (!attributesAre(ofGroup ? QStringList() : QStringList {QStringLiteral("token")}))
            return false;
        CameraObject object;
        object.kind = kind;
        object.eventToken = eventToken;
        object.groupSettings = ofGroup;
        if (ofGroup) {
            if (m_groups.contains(int(kind)))
                return fail(QStringLiteral("a second <%1> without a token").arg(QLatin1String(objectKind(kind).element)));
            m_groups.insert(int(kind));
        } else {
            object.token = m_reader.attributes().value(QStringLiteral("token")).toString();
            if (!Reply::isToken(object.token))
                return fail(QStringLiteral("\"%1\" is no object token").arg(object.token));
            // The event's token takes part in the look-up, since an action is identified together
            // with its event.
            if (m_configuration->indexOf(kind, object.token, eventToken) >= 0)
                return fail(QStringLiteral("a second %1 with the token %2").arg(QLatin1String(objectKind(kind).element), object.token));
        }
        // The object goes in before its actions, which look their event up.
        const int index = int(m_configuration->objects.size());
        // From here on the parameters go to the stored object, through its index; the local copy
        // serves only for its token. An index is used because nested actions append to the same
        // list while their event is still open.
        m_configuration->objects.appendOpen(object);

        QXmlStreamReader::TokenType token;
        for (;;) {
            if (!next(&token))
                return false;
            if (token == QXmlStreamReader::EndElement) {
                // Read whole: packed, as the objects of a large file are kept.
                m_configuration->objects.pack(index);
                return true;
            }
            if (m_reader.name() == ParameterElement) {
                if (!readParameter(index))
                    return false;
            } else if (kind == Kind::Event && !ofGroup && m_reader.name() == QLatin1String(objectKind(Kind::Action).element)) {
                if (!readObject(Kind::Action, object.token))
                    return false;
            } else {
                return fail(QStringLiteral("<%1> does not belong in <%2>")
                                .arg(m_reader.name().toString(), QLatin1String(objectKind(kind).element)));
            }
        }
    }

    bool readParameter(int index)
    {
        if (!attributesAre({QStringLiteral("name")}, {QStringLiteral("refers"), UnknownAttribute}))
            return false;
        const QXmlStreamAttributes attributes = m_reader.attributes();
        QString name = attributes.value(QStringLiteral("name")).toString();
        // Refuses a path with an empty step, such as "Area..Left" or ".Left".
        if (name.isEmpty() || name.split(QLatin1Char('.')).contains(QString()))
            return fail(QStringLiteral("\"%1\" is no parameter path").arg(name));
        // Every object of a kind has the same few paths: one string each for all of them.
        const auto known = m_names.constFind(name);
        if (known != m_names.cend())
            name = *known;
        else
            m_names.insert(name);
        CameraObject &object = m_configuration->objects[index];
        // Both collections are searched, so a path cannot be given once with a value and once as
        // unknown.
        if (object.parameters.contains(name) || object.unknown.contains(name))
            return fail(QStringLiteral("the parameter %1 twice in one object").arg(name));
        const bool secret = isSecretParameter(name);
        if (attributes.hasAttribute(UnknownAttribute)) {
            if (attributes.value(UnknownAttribute) != UnknownSecret || !secret
                || attributes.hasAttribute(QStringLiteral("refers")))
                return fail(QStringLiteral("unknown=\"%1\" on %2: only a secret parameter can be unknown=\"secret\"")
                                .arg(attributes.value(UnknownAttribute).toString(), name));
            // readElementText() also consumes the end tag, which leaves the reader where the loop
            // in readObject() expects it.
            if (!m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).isEmpty() || m_reader.hasError())
                return fail(QStringLiteral("the unknown parameter %1 holds a value").arg(name));
            object.setUnknown(name);
            return true;
        }
        if (attributes.hasAttribute(QStringLiteral("refers"))) {
            if (object.groupSettings)
                return fail(QStringLiteral("a setting of the group %1 refers to an object").arg(object.path()));
            const QString refers = attributes.value(QStringLiteral("refers")).toString();
            const ObjectKind *target = kindOfFileElement(refers);
            if (!target || target->kind == Kind::Image || target->kind == Kind::Action)
                return fail(QStringLiteral("refers=\"%1\" names no kind of object that can be referred to").arg(refers));
            // Only the kind is kept here. The value read below is the target's token, and
            // checkReferences() puts the two together.
            object.references.insert(name, target->kind);
        }
        const QString value = m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_reader.hasError())
            return fail(QStringLiteral("the parameter %1 holds more than text").arg(name));
        // The value of a reference is a token, so it is stored as it stands, even under a secret's
        // path.
        if (secret && !object.references.contains(name)) {
            // A mask (a file of an older capture) or a placeholder whose secret was not
            // filled in is no value: it is never sent.
            const qsizetype dollars = placeholderDollars(value);
            if (isMaskedSecret(value) || dollars == 1) {
                object.setUnknown(name);
                return true;
            }
            // Removes the one dollar that writeParameters() added: "$${secret:a}" becomes
            // "${secret:a}" again.
            if (dollars > 1) {
                object.parameters.insert(name, value.mid(1));
                return true;
            }
        }
        object.parameters.insert(name, value);
        return true;
    }

    // Looks up each reference's target by kind and token. The reason is set directly instead of
    // through fail(), because the reader is at the end of the file by now and its line number
    // would mislead; the object's path is given in its place.
    bool checkReferences()
    {
        for (const CameraObject &object : std::as_const(m_configuration->objects)) {
            for (auto it = object.references.constBegin(); it != object.references.constEnd(); ++it) {
                const QString target = object.parameters.value(it.key());
                if (m_configuration->indexOf(*it, target) < 0) {
                    m_error = Kestrune::Error::FileNotConfiguration;
                    m_why = QStringLiteral("%1 %2 refers to %3 %4, which the file does not hold")
                                .arg(QLatin1String(objectKind(object.kind).element), object.path() + QLatin1Char('.') + it.key(),
                                     QLatin1String(objectKind(*it).element), target);
                    return false;
                }
            }
        }
        return true;
    }

    // Declared before m_reader so that it is destroyed after it, as the reader keeps a pointer to
    // this buffer.
    QBuffer m_data;
    QXmlStreamReader m_reader;
    QSet<QString> m_names;
    QSet<int> m_groups; // the kinds whose group settings were read
    CameraConfiguration *m_configuration;
    QString m_why;
    Kestrune::Error m_error = Kestrune::Error::NoError;
};

} // namespace

QByteArray write(const CameraConfiguration &configuration)
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartElement(QLatin1String(RootElement));
    writer.writeAttribute(QStringLiteral("version"), QLatin1String(Version));
    const ObjectList &objects = configuration.objects;
    // Each event's actions, found at once, in list order.
    QHash<QString, QVector<int>> actionsOf;
    // Grouping the actions in one pass saves searching the whole list again for each event.
    for (int i = 0; i < objects.size(); ++i) {
        if (objects.kindAt(i) == Kind::Action)
            actionsOf[objects.eventTokenAt(i)].append(i);
    }
    for (const CameraObject &object : objects) {
        // Actions are written inside their event below, the only place where the reader accepts
        // them.
        if (object.kind == Kind::Action)
            continue;
        writer.writeStartElement(QLatin1String(objectKind(object.kind).element));
        // The group's own settings have no token.
        if (!object.groupSettings)
            writer.writeAttribute(QStringLiteral("token"), object.token);
        writeParameters(writer, object);
        if (object.kind == Kind::Event) {
            for (const int index : actionsOf.value(object.token)) {
                const CameraObject &action = objects.at(index);
                writer.writeStartElement(QLatin1String(objectKind(Kind::Action).element));
                writer.writeAttribute(QStringLiteral("token"), action.token);
                writeParameters(writer, action);
                writer.writeEndElement();
            }
        }
        writer.writeEndElement();
    }
    for (const Omission &omission : configuration.omissions) {
        writer.writeEmptyElement(OmittedElement);
        writer.writeAttribute(QStringLiteral("parameter"), shownName(omission.parameter));
        writer.writeAttribute(QStringLiteral("reason"), omission.reason);
    }
    writer.writeEndElement();
    // The writer starts every element but the first on a new line.
    if (text.startsWith('\n'))
        text.remove(0, 1);
    if (!text.endsWith('\n'))
        text += '\n';
    return text;
}

// Reads into a local configuration and hands it over only on success, so on failure the caller's
// configuration stays as it was. why must not be null, as it is written on every failure; error
// may be. Neither is touched on success.
bool read(const QByteArray &data, CameraConfiguration *configuration, QString *why, Kestrune::Error *error)
{
    CameraConfiguration loaded;
    Reader reader(data, &loaded);
    if (!reader.read(why, error))
        return false;
    *configuration = std::move(loaded);
    return true;
}

} // namespace FaithfulFile
} // namespace Kestrune
