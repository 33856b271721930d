#include "config.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>

#include "kestrunelogging.h"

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
bool isSpacing(const QString &text)
{
    return text.trimmed().isEmpty() && !text.contains(QLatin1Char('\r'));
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
// kept. Refuses, with a debug line, what must not load as the part that could be read:
// a damaged file, nesting of absurd depth, an entity that is not expanded (external
// ones never are) and would read as an empty value.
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

// Characters that XML 1.0 cannot carry, not even as references.
bool isXmlText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 && c != 0x09 && c != 0x0a && c != 0x0d)
            return false;
        if (c == 0xfffe || c == 0xffff)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// The value of a parameter element: its leading run of text, empty when it starts
// with anything else.
QString parameterValue(const QDomElement &parameter)
{
    QString value;
    for (QDomNode node = parameter.firstChild(); !node.isNull() && node.isText(); node = node.nextSibling())
        value += node.toText().data();
    return value;
}

// The parameters of one group element: its leading run of child elements.
strMap groupParameters(const QDomElement &group)
{
    strMap map;
    for (QDomNode child = group.firstChild(); !child.isNull() && child.isElement(); child = child.nextSibling()) {
        const QDomElement parameter = child.toElement();
        map.insert(parameter.tagName(), parameterValue(parameter));
    }
    return map;
}

} // namespace

Config::Config() = default;

void Config::init()
{
    m_domDocument.clear();
    m_root = m_domDocument.createElement(QStringLiteral("Camera"));
    m_domDocument.appendChild(m_root);
}

void Config::addElementToXml(const strMap &givenMap, const QString &groupName)
{
    QString elementName = groupName;
    if (groupName == QLatin1String("Event.*.Actions"))
        elementName = QStringLiteral("Action");
    else if (groupName == QLatin1String("EventServers"))
        elementName = QStringLiteral("EventServer");

    if (!isXmlName(elementName)) {
        qCDebug(lcKestrune) << "Not storing a group whose name is no XML name:" << elementName;
        return;
    }

    QDomElement group = m_domDocument.createElement(elementName);
    m_root.appendChild(group);
    for (auto it = givenMap.constBegin(); it != givenMap.constEnd(); ++it) {
        if (!isXmlName(it.key())) {
            qCDebug(lcKestrune) << "Not storing a parameter whose name is no XML name:" << it.key();
            continue;
        }
        if (!isXmlText(it.value())) {
            qCDebug(lcKestrune) << "Not storing parameter" << it.key() << "of" << elementName
                                << ": its value holds characters XML cannot carry";
            continue;
        }
        QDomElement parameter = m_domDocument.createElement(it.key());
        group.appendChild(parameter);
        parameter.appendChild(valueNode(&m_domDocument, it.value()));
    }
}

QString Config::toString() const
{
    return m_domDocument.toString(1);
}

bool Config::saveConfig(const QString &savePath)
{
    QSaveFile file(savePath);
    if (!file.open(QIODeviceBase::WriteOnly)) {
        qDebug("Failed to write data!");
        return false;
    }
    // UTF-8 without byte order mark, as a default text stream would write it, in one go.
    const QByteArray text = toString().toUtf8();
    if (file.write(text) != text.size())
        file.cancelWriting();
    if (!file.commit()) {
        qDebug("Failed to write data!");
        return false;
    }
    return true;
}

bool Config::processConfig(const QString &xmlConfig)
{
    QFile file(xmlConfig);
    if (!file.open(QIODeviceBase::ReadOnly | QIODeviceBase::Text))
        return false;

    const QByteArray data = file.readAll();
    file.close();
    // As after any parse, the document holds what was read, on failure nothing.
    m_domDocument.clear();
    if (!parseDocument(data, &m_domDocument)) {
        m_domDocument.clear();
        m_root = QDomElement();
        return false;
    }
    m_root = m_domDocument.documentElement();
    if (m_root.tagName() != QLatin1String("Camera"))
        return false;

    // Group elements at any depth below the root, each kind in document order. A load
    // replaces what an earlier load left, so a replay never repeats an old file.
    QVector<strMap> *lists[] = {&m_imageList, &m_windowList, &m_serverList, &m_eventList, &m_actionList};
    const QString names[] = {QStringLiteral("Image"), QStringLiteral("Motion"), QStringLiteral("EventServer"),
                             QStringLiteral("Event"), QStringLiteral("Action")};
    QVector<strMap> loaded[5];
    QDomNode node = m_root.firstChild();
    while (!node.isNull()) {
        if (node.isElement()) {
            const QDomElement element = node.toElement();
            const QString tagName = element.tagName();
            for (int kind = 0; kind < 5; ++kind) {
                if (tagName == names[kind]) {
                    const strMap map = groupParameters(element);
                    if (!map.isEmpty())
                        loaded[kind].append(map);
                }
            }
            if (node.hasChildNodes()) {
                node = node.firstChild();
                continue;
            }
        }
        // The next node in document order, without recursion: deep files stay cheap.
        while (node != m_root && node.nextSibling().isNull())
            node = node.parentNode();
        if (node == m_root)
            break;
        node = node.nextSibling();
    }
    for (int kind = 0; kind < 5; ++kind)
        *lists[kind] = loaded[kind];
    return true;
}

const QVector<strMap> &Config::getImageList() const
{
    return m_imageList;
}

const QVector<strMap> &Config::getEventList() const
{
    return m_eventList;
}

const QVector<strMap> &Config::getServerList() const
{
    return m_serverList;
}

const QVector<strMap> &Config::getWindowList() const
{
    return m_windowList;
}

const QVector<strMap> &Config::getActionList() const
{
    return m_actionList;
}

} // namespace Kestrune
