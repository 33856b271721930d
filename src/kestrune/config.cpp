#include "config.h"
#include "config_p.h"
#include "cameraobjects_p.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include "configuration.h"
#include "filewriter_p.h"
#include "faithfulfile_p.h"
#include "kestrunelogging_p.h"
#include "request_p.h"

namespace Kestrune {

namespace {

bool isNameStart(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')
        || c == QLatin1Char('.');
}

// True when QtXml's reader takes @p name as an element name. Its Unicode tables are
// older than QChar's, and a name it rejects would make the whole file unreadable.
bool readerAcceptsName(const QString &name)
{
    QXmlStreamReader reader(QLatin1Char('<') + name + QLatin1String("/>"));
    bool same = false;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            same = reader.qualifiedName() == name && reader.attributes().isEmpty();
    }
    return same && !reader.hasError();
}

// An element name that is written and read back unchanged; ":" is left out, as no
// namespace is ever used.
bool isXmlName(const QString &name)
{
    if (name.isEmpty())
        return false;
    const bool ascii = isNameStart(name.front()) && std::all_of(name.begin() + 1, name.end(), isNameChar);
    if (ascii)
        return true;
    return !name.contains(QLatin1Char(':')) && readerAcceptsName(name);
}

// A reader turns every line end, also one inside CDATA, into a line feed, so a carriage
// return in the text it gives came from a character reference: content, not spacing.
bool isSpacing(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() && c != QLatin1Char('\r'); });
}

// The node that holds a value so that it reads back whole: text of spacing alone would be
// dropped, so it goes in CDATA; other text goes in a text node, which writes a carriage
// return as a character reference.
QDomNode valueNode(QDomDocument *document, const QString &value)
{
    if (!value.isEmpty() && isSpacing(value))
        return document->createCDATASection(value);
    return document->createTextNode(value);
}

// Nesting far deeper than any configuration file needs; QtXml's document parser slows
// down with the square of the depth, so such files are refused before it sees them.
constexpr int MaximumDepth = 256;

// Reads a whole file into @p document, in one pass, as QtXml's own parser does: text of
// spacing alone between elements is dropped, comments and processing instructions are
// kept. Used for files that readObjects() accepted; refuses all the same what must not
// load as the part that could be read.
bool parseDocument(const QByteArray &data, QDomDocument *document)
{
    QXmlStreamReader reader(data);
    QDomNode current; // null at the top: the document, which exists once a node is made
    auto append = [&current, document](const QDomNode &node) {
        if (current.isNull())
            document->appendChild(node);
        else
            current.appendChild(node);
    };
    int depth = 0;
    QString text;
    bool cdata = false;
    auto flushText = [&] {
        if (text.isEmpty())
            return;
        if (cdata || !isSpacing(text))
            append(valueNode(document, text));
        text.clear();
        cdata = false;
    };

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token != QXmlStreamReader::Characters)
            flushText();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (++depth > MaximumDepth) {
                qCDebug(lcKestrune) << "Configuration file nested deeper than" << MaximumDepth << "levels";
                return false;
            }
            QDomElement element = document->createElement(reader.qualifiedName().toString());
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute &attribute : attributes)
                element.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            append(element);
            current = element;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            current = current.parentNode();
            break;
        case QXmlStreamReader::Characters:
            text += reader.text();
            cdata = cdata || reader.isCDATA();
            break;
        case QXmlStreamReader::Comment:
            append(document->createComment(reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            append(document->createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                                       reader.processingInstructionData().toString()));
            break;
        case QXmlStreamReader::EntityReference:
            qCDebug(lcKestrune) << "Configuration file uses an entity that is not expanded:" << reader.name();
            return false;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        qCDebug(lcKestrune) << "Configuration file is not well-formed XML: line" << reader.lineNumber()
                            << "column" << reader.columnNumber() << reader.errorString();
        return false;
    }
    return true;
}

// Text as the document writer escapes it: markup, "]]>" and, in element content, a
// carriage return (a reader would turn it into a line feed); in an attribute value also
// quotes, tabs and line feeds, which a reader would turn into spaces.
QString escaped(QStringView text, bool attribute)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<'))
            result += QLatin1String("&lt;");
        else if (c == QLatin1Char('&'))
            result += QLatin1String("&amp;");
        else if (c == QLatin1Char('>') && i >= 2 && text.at(i - 1) == QLatin1Char(']') && text.at(i - 2) == QLatin1Char(']'))
            result += QLatin1String("&gt;");
        else if (c == QLatin1Char('\r'))
            result += QLatin1String("&#xd;");
        else if (attribute && c == QLatin1Char('"'))
            result += QLatin1String("&quot;");
        else if (attribute && c == QLatin1Char('\n'))
            result += QLatin1String("&#xa;");
        else if (attribute && c == QLatin1Char('\t'))
            result += QLatin1String("&#x9;");
        else
            result += c;
    }
    return result;
}

// The text of a file that readObjects() accepted, as saving its document would write it
// (the nodes of parseDocument(), written as QDomDocument::toString(1) does), in one
// streaming pass: saving a loaded file needs no document.
QString writeDocument(const QByteArray &data)
{
    // One open element, or the document at the bottom of the stack.
    struct Level {
        QString name;
        bool hasChildren = false;
        bool lastChildIsText = false;
    };
    QXmlStreamReader reader(data);
    QString out;
    out.reserve(data.size() + data.size() / 4);
    QVector<Level> levels(1);
    // The start tag whose end (">" or "/>") waits for what comes next.
    bool tagOpen = false;
    // A line break that is left out when a text node follows.
    bool lineBreakPending = false;
    auto indent = [&out](qsizetype depth) { out += QString(depth, QLatin1Char(' ')); };
    // Before any node: closes a waiting start tag, writes a waiting line break.
    auto beginNode = [&](bool text) {
        Level &parent = levels.last();
        if (tagOpen) {
            out += text ? QLatin1String(">") : QLatin1String(">\n");
            tagOpen = false;
        }
        if (lineBreakPending && !text)
            out += QLatin1Char('\n');
        lineBreakPending = false;
        const bool afterText = parent.lastChildIsText;
        parent.hasChildren = true;
        parent.lastChildIsText = text;
        return afterText;
    };
    QString text;
    bool cdata = false;
    auto flushText = [&] {
        if (text.isEmpty())
            return;
        if (cdata || !isSpacing(text)) {
            beginNode(true);
            // As valueNode() stores it: spacing alone as CDATA, anything else as text.
            if (isSpacing(text))
                out += QLatin1String("<![CDATA[") + text + QLatin1String("]]>");
            else
                out += escaped(text, false);
        }
        text.clear();
        cdata = false;
    };

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token != QXmlStreamReader::Characters)
            flushText();
        const qsizetype depth = levels.size() - 1;
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (!beginNode(false))
                indent(depth);
            const QStringView name = reader.qualifiedName();
            out += QLatin1Char('<') + name;
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute &attribute : attributes)
                out += QLatin1Char(' ') + attribute.qualifiedName() + QLatin1String("=\"")
                    + escaped(attribute.value(), true) + QLatin1Char('"');
            tagOpen = true;
            levels.append(Level{name.toString()});
            break;
        }
        case QXmlStreamReader::EndElement: {
            const Level element = levels.takeLast();
            if (tagOpen) {
                out += QLatin1String("/>");
                tagOpen = false;
            } else {
                if (lineBreakPending)
                    out += QLatin1Char('\n');
                lineBreakPending = false;
                if (!element.lastChildIsText)
                    indent(depth - 1);
                out += QLatin1String("</") + element.name + QLatin1Char('>');
            }
            lineBreakPending = true;
            break;
        }
        case QXmlStreamReader::Characters:
            text += reader.text();
            cdata = cdata || reader.isCDATA();
            break;
        case QXmlStreamReader::Comment: {
            if (!beginNode(false))
                indent(depth);
            const QStringView comment = reader.text();
            out += QLatin1String("<!--") + comment;
            if (comment.endsWith(QLatin1Char('-')))
                out += QLatin1Char(' ');
            out += QLatin1String("-->");
            lineBreakPending = true;
            break;
        }
        case QXmlStreamReader::ProcessingInstruction:
            beginNode(false);
            out += QLatin1String("<?") + reader.processingInstructionTarget() + QLatin1Char(' ')
                + reader.processingInstructionData() + QLatin1String("?>\n");
            break;
        default:
            break;
        }
    }
    if (lineBreakPending)
        out += QLatin1Char('\n');
    return out;
}


// One open element while a file is read.
struct OpenElement {
    // As a group element of a kind: its index in that kind's list, or -1.
    int kind = -1;
    qsizetype slot = -1;
    strMap parameters;
    // Its parameters are its leading run of child elements; anything else ends the run.
    bool takesParameters = false;
    // As a parameter element of the open element around it: its tag name and value.
    bool isParameter = false;
    QString name;
    QString value;
    // The value is the element's leading text; whatever else comes first makes it empty.
    bool valueOpen = false;
};

// Reads the objects of a file into one list per kind, each object made an Item by @p make.
template<typename Item, typename Make>
bool readObjectsAs(const QByteArray &data, QVector<Item> *lists, Make make, Kestrune::Error *error, QString *why)
{
    // One pass of a streaming reader, with the document parser's rules: text of spacing
    // alone between elements counts for nothing (unless it is CDATA), comments and
    // processing instructions count as nodes. No document is built.
    QXmlStreamReader reader(data);
    QVector<OpenElement> open;
    QString text;
    bool cdata = false;

    // A node other than an element reaches the open element: it ends its run of
    // parameters and, as the first node of a parameter, leaves its value empty.
    auto otherNode = [&open]() {
        if (open.isEmpty())
            return;
        OpenElement &element = open.last();
        element.takesParameters = false;
        element.valueOpen = false;
    };
    auto flushText = [&]() {
        if (text.isEmpty())
            return;
        const bool spacing = isSpacing(text);
        if ((cdata || !spacing) && !open.isEmpty()) {
            OpenElement &element = open.last();
            if (element.valueOpen)
                element.value = text;
            otherNode();
        }
        text.clear();
        cdata = false;
    };

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token != QXmlStreamReader::Characters)
            flushText();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (open.size() >= MaximumDepth) {
                *error = Error::FileTooDeep;
                *why = QStringLiteral("nested deeper than %1 levels").arg(MaximumDepth);
                return false;
            }
            const QStringView name = reader.qualifiedName();
            OpenElement element;
            if (open.isEmpty()) {
                if (name != QLatin1String("Camera")) {
                    *error = Error::FileNotConfiguration;
                    *why = QStringLiteral("not a camera configuration (its root element is <%1>, expected <Camera>)")
                               .arg(name);
                    return false;
                }
            } else {
                OpenElement &parent = open.last();
                if (parent.takesParameters) {
                    element.isParameter = true;
                    element.name = name.toString();
                    element.valueOpen = true;
                }
                parent.valueOpen = false;
                if (const ObjectKind *kind = kindOfElement(name)) {
                    // The slot keeps document order when a group stands inside another.
                    element.kind = int(kind->kind);
                    element.slot = lists[element.kind].size();
                    element.takesParameters = true;
                    lists[element.kind].append(Item());
                }
            }
            open.append(std::move(element));
            break;
        }
        case QXmlStreamReader::EndElement: {
            OpenElement element = open.takeLast();
            if (element.kind >= 0)
                lists[element.kind][element.slot] = make(std::move(element.parameters));
            if (element.isParameter && !open.isEmpty())
                open.last().parameters.insert(element.name, element.valueOpen ? QString() : element.value);
            break;
        }
        case QXmlStreamReader::Characters:
            text += reader.text();
            cdata = cdata || reader.isCDATA();
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            otherNode();
            break;
        case QXmlStreamReader::DTD: {
            // The reader leaves an external entity out where it is used, without a word:
            // a value would silently lose text. No configuration needs one.
            const QXmlStreamEntityDeclarations entities = reader.entityDeclarations();
            for (const QXmlStreamEntityDeclaration &entity : entities) {
                if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty()) {
                    *error = Error::FileEntityRefused;
                    *why = QStringLiteral("declares the external entity \"%1\", which is not read").arg(entity.name());
                    return false;
                }
            }
            break;
        }
        case QXmlStreamReader::EntityReference:
            *error = Error::FileEntityRefused;
            *why = QStringLiteral("uses the entity \"%1\", which is not expanded").arg(reader.name());
            return false;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        // An empty file, or one of spacing alone, is no XML at all.
        *error = Error::FileNotWellFormed;
        *why = QStringLiteral("not an XML file (line %1, column %2: %3)")
                   .arg(reader.lineNumber())
                   .arg(reader.columnNumber())
                   .arg(reader.errorString());
        return false;
    }
    // Group elements without parameters stand for nothing.
    for (int kind = 0; kind < KindCount; ++kind)
        lists[kind].removeIf([](const Item &parameters) { return parameters.isEmpty(); });
    return true;
}

} // namespace

bool ConfigPrivate::readFile(const QString &path, QByteArray *data, Kestrune::Error *error, QString *why)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = Error::FileNotFound;
        *why = QStringLiteral("no such file");
        return false;
    }
    if (info.isDir()) {
        *error = Error::FileUnreadable;
        *why = QStringLiteral("is a directory, not a configuration file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODeviceBase::ReadOnly | QIODeviceBase::Text)) {
        *error = Error::FileUnreadable;
        *why = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return false;
    }
    *data = file.readAll();
    return true;
}

bool ConfigPrivate::readObjects(const QByteArray &data, QVector<strMap> *lists, Kestrune::Error *error, QString *why)
{
    return readObjectsAs(data, lists, [](strMap &&parameters) { return std::move(parameters); }, error, why);
}

QByteArray ConfigPrivate::writeObjects(const CameraConfiguration &configuration)
{
    // What QDomDocument::toString(1) gives for the document addElementToXml() builds:
    // the same names and values are left out, spacing alone goes in CDATA.
    QByteArray out;
    if (configuration.objects.isEmpty())
        return QByteArrayLiteral("<Camera/>\n");
    out += "<Camera>\n";
    for (const CameraObject &object : configuration.objects) {
        // The first format holds objects only, not the settings of a group.
        if (object.groupSettings)
            continue;
        const char *element = objectKind(object.kind).element;
        bool open = false;
        for (auto it = object.parameters.constBegin(); it != object.parameters.constEnd(); ++it) {
            if (!isXmlName(it.key()) || !isFileText(it.value()))
                continue;
            if (!open) {
                out += QByteArrayLiteral(" <") + element + QByteArrayLiteral(">\n");
                open = true;
            }
            const QByteArray name = it.key().toUtf8();
            out += QByteArrayLiteral("  <") + name + '>';
            if (!it.value().isEmpty() && isSpacing(it.value()))
                out += QByteArrayLiteral("<![CDATA[") + it.value().toUtf8() + QByteArrayLiteral("]]>");
            else
                out += escaped(it.value(), false).toUtf8();
            out += QByteArrayLiteral("</") + name + QByteArrayLiteral(">\n");
        }
        if (open)
            out += QByteArrayLiteral(" </") + element + QByteArrayLiteral(">\n");
        else
            out += QByteArrayLiteral(" <") + element + QByteArrayLiteral("/>\n");
    }
    out += "</Camera>\n";
    return out;
}

bool ConfigPrivate::readPackedObjects(const QByteArray &data, QVector<QByteArray> *lists, Kestrune::Error *error,
                                      QString *why)
{
    return readObjectsAs(data, lists, [](strMap &&parameters) { return Operation::pack(parameters); }, error, why);
}

void ConfigPrivate::adoptSource(const QByteArray &data)
{
    m_objects.reset();
    for (QVector<strMap> &list : m_lists)
        list.clear();
    m_domDocument.clear();
    m_root = QDomElement();
    m_source = data;
    m_error = Kestrune::Error::NoError;
    m_errorString.clear();
}

void ConfigPrivate::buildDocument()
{
    if (m_source.isNull())
        return;
    m_domDocument.clear();
    // The text was read once already, so it parses again.
    parseDocument(m_source, &m_domDocument);
    m_root = m_domDocument.documentElement();
    m_source = QByteArray();
}

void ConfigPrivate::detachDocument()
{
    if (m_domDocument.isNull())
        return;
    m_domDocument = m_domDocument.cloneNode(true).toDocument();
    m_root = m_domDocument.documentElement();
}

Config::Config()
    : d(new ConfigPrivate)
{
}

Config::Config(const Config &other)
    : d(new ConfigPrivate(*other.d))
{
    d->detachDocument();
}

Config::Config(Config &&other)
    : d(new ConfigPrivate)
{
    d.swap(other.d);
}

Config::~Config() = default;

Config &Config::operator=(const Config &other)
{
    if (this != &other) {
        *d = *other.d;
        d->detachDocument();
    }
    return *this;
}

Config &Config::operator=(Config &&other) noexcept
{
    d.swap(other.d);
    return *this;
}

void Config::init()
{
    d->m_objects.reset();
    d->m_source = QByteArray();
    d->m_domDocument.clear();
    d->m_root = d->m_domDocument.createElement(QStringLiteral("Camera"));
    d->m_domDocument.appendChild(d->m_root);
}

void Config::addElementToXml(const strMap &givenMap, const QString &groupName)
{
    const ObjectKind *kind = kindOfCaptureGroup(groupName);
    const QString elementName = kind ? QString::fromLatin1(kind->element) : groupName;

    if (!isXmlName(elementName)) {
        qCDebug(lcKestrune) << "Not storing a group whose name is no XML name:" << elementName;
        return;
    }

    d->buildDocument();
    QDomDocument &document = d->m_domDocument;
    QDomElement group = document.createElement(elementName);
    d->m_root.appendChild(group);
    for (auto it = givenMap.constBegin(); it != givenMap.constEnd(); ++it) {
        if (!isXmlName(it.key())) {
            qCDebug(lcKestrune) << "Not storing a parameter whose name is no XML name:" << it.key();
            continue;
        }
        if (!isFileText(it.value())) {
            qCDebug(lcKestrune) << "Not storing parameter" << it.key() << "of" << elementName
                                << ": its value holds characters XML cannot carry";
            continue;
        }
        QDomElement parameter = document.createElement(it.key());
        group.appendChild(parameter);
        parameter.appendChild(valueNode(&document, it.value()));
    }
}

QString Config::errorString() const
{
    return d->m_errorString;
}

QString Config::toString() const
{
    if (d->m_objects)
        return QString::fromUtf8(FaithfulFile::write(*d->m_objects));
    if (d->m_source.isNull())
        return d->m_domDocument.toString(1);
    return writeDocument(d->m_source);
}

bool Config::saveConfig(const QString &savePath)
{
    QString error;
    // UTF-8 without byte order mark, as a default text stream would write it, in one go;
    // the faithful writer's bytes as they are, without a round trip through a QString.
    if (!FileWriter::write(savePath, d->m_objects ? FaithfulFile::write(*d->m_objects) : toString().toUtf8(), &error)) {
        // Named as it always was, though the function now also returns the outcome.
        KESTRUNE_FIXED_DEBUG("config", "void Kestrune::Config::saveConfig(const QString&)")("Failed to write data!");
        qCDebug(lcKestrune) << "Cannot write" << savePath << ":" << error;
        d->m_error = Kestrune::Error::FileNotWritten;
        d->m_errorString = error;
        return false;
    }
    d->m_error = Kestrune::Error::NoError;
    d->m_errorString.clear();
    return true;
}

void ConfigPrivate::setObjects(CameraConfiguration objects)
{
    adoptSource(QByteArray());
    m_objects = std::move(objects);
}

bool Config::processConfig(const QString &xmlConfig)
{
    // Read into lists of their own: a file that does not load leaves everything as it was.
    QByteArray data;
    QVector<strMap> lists[KindCount];
    Kestrune::Error error = Kestrune::Error::NoError;
    QString why;
    bool read = ConfigPrivate::readFile(xmlConfig, &data, &error, &why);
    if (read && Configuration::formatOf(data) == Configuration::FileFormat::Faithful) {
        // Its five lists would hold every action for the first event: only a faithful
        // restore may read it.
        error = Kestrune::Error::FileNotConfiguration;
        why = QStringLiteral("a file of the faithful format (version 2), which only a controller's setConfig() replays");
        read = false;
    }
    if (!read || !ConfigPrivate::readObjects(data, lists, &error, &why)) {
        qCDebug(lcKestrune) << "Configuration file" << xmlConfig << "refused:" << why;
        d->m_error = error;
        d->m_errorString = why;
        return false;
    }
    d->adoptSource(data);
    for (int kind = 0; kind < KindCount; ++kind)
        d->m_lists[kind] = std::move(lists[kind]);
    return true;
}

const QVector<strMap> &Config::getImageList() const
{
    return d->list(Kind::Image);
}

const QVector<strMap> &Config::getEventList() const
{
    return d->list(Kind::Event);
}

const QVector<strMap> &Config::getServerList() const
{
    return d->list(Kind::EventServer);
}

const QVector<strMap> &Config::getWindowList() const
{
    return d->list(Kind::Motion);
}

const QVector<strMap> &Config::getActionList() const
{
    return d->list(Kind::Action);
}

} // namespace Kestrune
