/*
 * Turns lists of string maps into a flat XML document under a "Camera" root, and reads such a
 * document back into five lists, one per element name. Writing needs init() first, then one
 * addElementToXml() call per group, then toString() or saveConfig(). Reading is a single
 * processConfig() call, after which the getters return references to the lists it filled. Both
 * directions share m_domDocument and m_root, so a load discards a document that is still being
 * built.
 */
#include "config.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include "kestrunelogging.h"

namespace Kestrune {

namespace {

bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.') || c.isMark();
}

// An element name that QtXml writes and reads back unchanged; ":" is left out, as no
// namespace is ever used.
bool isXmlName(const QString &name)
{
    // The empty check comes first because front() and begin() + 1 below need at least one
    // character. "_a-1" passes; "1a" fails here on its digit.
    if (name.isEmpty() || !isNameStart(name.front()))
        return false;
    return std::all_of(name.begin() + 1, name.end(), isNameChar);
}

// Characters that XML 1.0 cannot carry, not even as references.
bool isXmlText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Of the control characters, tab, line feed and carriage return pass.
        if (c < 0x20 && c != 0x09 && c != 0x0a && c != 0x0d)
            return false;
        if (c == 0xfffe || c == 0xffff)
            return false;
        // A character above U+FFFF takes two units: U+1F600 is D83D DE00. The high half must be
        // followed by a low one, and the extra ++i steps over the pair, so a low half met on its
        // own is an error.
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

QVector<strMap> readGroups(const QDomElement &root, const QString &tagName)
{
    QVector<strMap> list;
    // elementsByTagName() searches the whole tree below root, not just its direct children.
    const QDomNodeList elements = root.elementsByTagName(tagName);
    const int count = elements.count();
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        strMap map;
        // The walk ends at the first child that is not an element, so parameters after a comment
        // or stray text are not read.
        for (QDomNode child = elements.item(i).firstChild(); !child.isNull() && child.isElement(); child = child.nextSibling()) {
            const QDomElement parameter = child.toElement();
            map.insert(parameter.tagName(), parameterValue(parameter));
        }
        // A group without parameters is dropped, so the list can be shorter than the number of
        // elements found.
        if (!map.isEmpty())
            list.append(map);
    }
    return list;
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
    // The two plural or wildcard names become the singular tags that processConfig() looks for;
    // "Event.*.Actions" could not be a tag anyway, as "*" fails isXmlName(). Other names are used
    // unchanged.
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
    // Appended before its parameters are checked: if each one is skipped, an empty element stays
    // in the document, and readGroups() ignores it on loading.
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
        parameter.appendChild(m_domDocument.createTextNode(it.value()));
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
    {
        QTextStream stream(&file);
        stream << toString();
        // Flushed before the status is read, since a write error shows up only once the buffered
        // text reaches the file.
        stream.flush();
        if (stream.status() != QTextStream::Ok) {
            // After cancelWriting(), commit() fails, so this case also ends in the false return
            // below and the old file stays.
            file.cancelWriting();
        }
    }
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

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    m_domDocument.setContent(&file, QDomDocument::ParseOption::Default);
#else
    m_domDocument.setContent(&file, false);
#endif
    file.close();
    m_root = m_domDocument.documentElement();
    // A wrong or absent root returns before the lists are touched, so they keep their earlier
    // contents, while m_domDocument and m_root have already changed.
    if (m_root.tagName() != QLatin1String("Camera"))
        return false;

    // A load replaces what an earlier load left, so a replay never repeats an old file.
    m_imageList = readGroups(m_root, QStringLiteral("Image"));
    m_windowList = readGroups(m_root, QStringLiteral("Motion"));
    m_serverList = readGroups(m_root, QStringLiteral("EventServer"));
    m_eventList = readGroups(m_root, QStringLiteral("Event"));
    m_actionList = readGroups(m_root, QStringLiteral("Action"));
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
