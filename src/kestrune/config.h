#ifndef KESTRUNE_CONFIG_H
#define KESTRUNE_CONFIG_H

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QString>
#include <QVector>

#include "kestrune_global.h"

namespace Kestrune {

/**
 * One camera configuration, held in two independent forms.
 *
 * - The XML document that a capture builds with init() and addElementToXml() and that
 *   saveConfig() writes to a file: UTF-8 without declaration, a "Camera" root, one group
 *   element per camera object ("Image", "Motion", "EventServer", "Event", "Action"), one
 *   child element per parameter, indented by one space per level, LF line ends.
 * - The five parameter map lists that processConfig() fills from such a file for a replay.
 *
 * A Config reads nothing from disk on its own and never throws.
 */
class KESTRUNE_EXPORT Config
{
public:
    /// An empty configuration: a null document and empty lists. Reads nothing.
    Config();

    /**
     * Loads the configuration file at @p xmlConfig (a path) into the five lists.
     *
     * Returns true when the file could be read and its root element is "Camera"; the lists
     * then hold exactly this file's objects, in file order. On false the lists are left as
     * they were. Once the file could be opened the document holds what was parsed from it.
     */
    bool processConfig(const QString &xmlConfig);

    /**
     * Writes the document to @p savePath, replacing the file only once the whole text is
     * written (an existing file is never left half written). Returns false, and logs
     * "Failed to write data!", when the file cannot be written; the old file then stays
     * as it was. A null document writes an empty file.
     */
    bool saveConfig(const QString &savePath);

    /**
     * Appends one group element built from @p givenMap under the root, its parameters in
     * key order. The group names "EventServers" and "Event.*.Actions" give the elements
     * "EventServer" and "Action"; other names stand as they are. Entries, and groups, whose
     * name cannot stand as an XML element name, and values holding characters that XML
     * cannot carry, are left out with a debug line, so the document stays loadable.
     */
    void addElementToXml(const strMap &givenMap, const QString &groupName);

    /// Starts a new capture document that holds only the root element "Camera".
    /// The lists are not touched.
    void init();

    /// The document's text, exactly as saveConfig() writes it.
    QString toString() const;

    /// The image settings of the file last loaded by processConfig(), in file order.
    const QVector<strMap> &getImageList() const;
    /// The events of the file last loaded by processConfig(), in file order.
    const QVector<strMap> &getEventList() const;
    /// The TCP event servers of the file last loaded by processConfig(), in file order.
    const QVector<strMap> &getServerList() const;
    /// The motion windows of the file last loaded by processConfig(), in file order.
    const QVector<strMap> &getWindowList() const;
    /// The event actions of the file last loaded by processConfig(), in file order.
    const QVector<strMap> &getActionList() const;

private:
    QDomDocument m_domDocument;
    QDomElement m_root;
    QDomNodeList m_image;
    QDomNodeList m_window;
    QDomNodeList m_server;
    QDomNodeList m_event;
    QDomNodeList m_action;
    QDomNodeList m_child;
    QVector<strMap> m_imageList;
    QVector<strMap> m_serverList;
    QVector<strMap> m_eventList;
    QVector<strMap> m_windowList;
    QVector<strMap> m_actionList;
};

} // namespace Kestrune

#endif // KESTRUNE_CONFIG_H
