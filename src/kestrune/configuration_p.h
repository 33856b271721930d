#ifndef KESTRUNE_CONFIGURATION_P_H
#define KESTRUNE_CONFIGURATION_P_H

// Not API: may change in any release.

#include <QHash>
#include <QSharedData>
#include <QVector>

#include "cameraobjects_p.h"
#include "configuration.h"

namespace Kestrune {

class ConfigurationObjectData : public QSharedData
{
public:
    CameraObject object;
};

class ConfigurationData : public QSharedData
{
public:
    ConfigurationData() = default;
    ConfigurationData(const ConfigurationData &other)
        : QSharedData(other)
        , configuration(other.configuration)
        , format(other.format)
    {
    }

    static const CameraConfiguration &of(const Configuration &configuration) { return configuration.d->configuration; }
    static CameraConfiguration &of(Configuration &configuration)
    {
        configuration.d->m_namesBuilt = false;
        return configuration.d->configuration;
    }
    /// Builds the look-ups at once, so that copies in other threads only read them.
    void index() const;
    static Configuration make(CameraConfiguration configuration,
                              Configuration::FileFormat format = Configuration::FileFormat::Faithful);
    static ConfigurationObject object(const CameraObject &object);
    static const CameraObject &of(const ConfigurationObject &object);

    /// The index of what @p object names (its kind and tokens; the settings of its group), or -1.
    int indexOf(const ConfigurationObject &object) const;
    /// Whether @p object may be edited: sets its @p index, or the reason in @p error.
    bool editable(const ConfigurationObject &object, int *index, QString *error) const;
    /// Sets the parameter @p path of @p object as Configuration::setParameter() does; the
    /// reason it cannot, or empty.
    QString setValue(CameraObject *object, const QString &path, const QString &value) const;

    /// The objects whose Name is @p name, of every kind, in file order.
    QVector<int> named(const QString &name) const;

    CameraConfiguration configuration;
    Configuration::FileFormat format = Configuration::FileFormat::Faithful;

    // The objects by the hash of their Name, in hash and file order: no text of its own.
    struct NameEntry {
        quint32 hash;
        int index;

        bool operator<(const NameEntry &other) const
        {
            return hash != other.hash ? hash < other.hash : index < other.index;
        }
    };
    mutable QVector<NameEntry> m_names;
    mutable bool m_namesBuilt = false;
};

} // namespace Kestrune

#endif // KESTRUNE_CONFIGURATION_P_H
