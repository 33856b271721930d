#ifndef KESTRUNE_CONFIG_P_H
#define KESTRUNE_CONFIG_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QVector>

#include <optional>

#include "cameraobjects_p.h"
#include "config.h"
#include "kestrunetypes.h"
#include "objectkinds_p.h"

namespace Kestrune {

class ConfigPrivate
{
public:
    static ConfigPrivate *get(Config *config) { return config->d.get(); }
    static const ConfigPrivate *get(const Config *config) { return config->d.get(); }

    /// Reads a configuration file's text into @p lists, one list per kind, in file order.
    /// Returns false, with the kind of problem in @p error and the reason in @p why, for a
    /// file that must not load.
    static bool readObjects(const QByteArray &data, QVector<strMap> *lists, Kestrune::Error *error, QString *why);
    /// The same, each object's parameters packed as Operation::pack() does.
    static bool readPackedObjects(const QByteArray &data, QVector<QByteArray> *lists, Kestrune::Error *error,
                                  QString *why);
    /// The text of a first-format file holding @p configuration's objects, as Config writes
    /// a capture of their parameter maps, byte for byte; written as it streams from the
    /// objects. Tokens, an action's event and references have no place in it.
    static QByteArray writeObjects(const CameraConfiguration &configuration);
    /// Reads the file at @p path whole, with its line ends as a text file's.
    static bool readFile(const QString &path, QByteArray *data, Kestrune::Error *error, QString *why);

    /// Makes the document that of the file text @p data, which readObjects() accepted,
    /// with empty lists.
    void adoptSource(const QByteArray &data);

    /// Makes this the document of a faithful capture.
    void setObjects(CameraConfiguration objects);

    /// Makes the document of a loaded file, which is parsed only when it is needed.
    void buildDocument();

    /// Gives this copy a document of its own: a QDomDocument copy shares its nodes.
    void detachDocument();

    const QVector<strMap> &list(Kind kind) const { return m_lists[int(kind)]; }

    QDomDocument m_domDocument;
    QDomElement m_root;
    // The text of the file last loaded, until buildDocument() parses it: a replay never
    // needs the document, and the text takes a fraction of its memory.
    QByteArray m_source;
    QVector<strMap> m_lists[KindCount];
    // Why the last load failed.
    Kestrune::Error m_error = Kestrune::Error::NoError;
    QString m_errorString;
    // The objects of a faithful capture or file; the document and the lists then stay empty.
    std::optional<CameraConfiguration> m_objects;
};

} // namespace Kestrune

#endif // KESTRUNE_CONFIG_P_H
