#ifndef KESTRUNE_CONFIG_H
#define KESTRUNE_CONFIG_H

#include <QString>
#include <QVector>

#include <memory>

#include "kestrune_global.h"

namespace Kestrune {

class ConfigPrivate;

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
    /// A copy of the document and the lists.
    Config(const Config &other);
    Config(Config &&other);
    ~Config();
    Config &operator=(const Config &other);
    Config &operator=(Config &&other) noexcept;

    /**
     * Loads the configuration file at @p xmlConfig (a path) into the five lists.
     *
     * Returns true when the file could be read and its root element is "Camera"; the lists
     * then hold exactly this file's objects, in file order, and the document is the file's.
     * On false the lists and the document are left as they were.
     */
    bool processConfig(const QString &xmlConfig);

    /**
     * Writes the document to @p savePath, replacing the file only once the whole text is
     * written and on disk (an existing file is never left half written). A new file is
     * readable by its owner only (0600), as a capture may hold passwords; a replaced one
     * keeps its mode, and its owner where the process may keep it. A path that exists and
     * is no regular file (a pipe, a terminal, /dev/null) is written in place, never
     * replaced; a FIFO that nobody reads is refused rather than waited for. Returns false, and logs "Failed to write data!", when the text cannot be
     * written whole; an old file then stays as it was, and errorString() says why. A null
     * document writes an empty file.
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

    /// Why the last processConfig() or saveConfig() failed, such as "no such file", "not an
    /// XML file (line 3, column 7: ...)" or "No space left on device"; empty once one
    /// succeeded.
    QString errorString() const;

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
    friend class ConfigPrivate;
    std::unique_ptr<ConfigPrivate> d;
};

} // namespace Kestrune

#endif // KESTRUNE_CONFIG_H
