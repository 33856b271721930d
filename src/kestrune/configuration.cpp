#include "configuration.h"
#include "configuration_p.h"

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>

#include "config_p.h"
#include "faithfulfile_p.h"
#include "filewriter_p.h"
#include "paramcgi_p.h"
#include "plan_p.h"

namespace Kestrune {

namespace {

const CameraObject &nullObject()
{
    static const CameraObject object;
    return object;
}

} // namespace

// The kinds keep one numbering inside and out.
static_assert(int(ConfigurationObject::Kind::Action) == int(Kind::Action));
static_assert(int(ConfigurationObject::Kind::EventServer) == int(Kind::EventServer));

ConfigurationObject::ConfigurationObject() = default;
ConfigurationObject::ConfigurationObject(const ConfigurationObject &other) = default;
ConfigurationObject::ConfigurationObject(ConfigurationObject &&other) noexcept = default;
ConfigurationObject::~ConfigurationObject() = default;
ConfigurationObject &ConfigurationObject::operator=(const ConfigurationObject &other) = default;
ConfigurationObject &ConfigurationObject::operator=(ConfigurationObject &&other) noexcept = default;

bool ConfigurationObject::operator==(const ConfigurationObject &other) const
{
    if (isNull() || other.isNull())
        return isNull() == other.isNull();
    return d->object == other.d->object;
}

bool ConfigurationObject::isNull() const
{
    return !d;
}

const CameraObject &ConfigurationData::of(const ConfigurationObject &object)
{
    return object.d ? object.d->object : nullObject();
}

ConfigurationObject ConfigurationData::object(const CameraObject &object)
{
    ConfigurationObject result;
    result.d = new ConfigurationObjectData;
    result.d->object = object;
    return result;
}

ConfigurationObject::Kind ConfigurationObject::kind() const
{
    return ConfigurationData::of(*this).kind;
}

QString ConfigurationObject::token() const
{
    return ConfigurationData::of(*this).token;
}

bool ConfigurationObject::isGroupSettings() const
{
    return ConfigurationData::of(*this).groupSettings;
}

QString ConfigurationObject::eventToken() const
{
    return ConfigurationData::of(*this).eventToken;
}

QString ConfigurationObject::name() const
{
    return ConfigurationData::of(*this).name();
}

QString ConfigurationObject::path() const
{
    return isNull() ? QString() : d->object.path();
}

QString ConfigurationObject::kindName(Kind kind)
{
    return QLatin1String(objectKind(kind).element);
}

QMap<QString, QString> ConfigurationObject::parameters() const
{
    return ConfigurationData::of(*this).parameters;
}

QStringList ConfigurationObject::parameterPaths() const
{
    return ConfigurationData::of(*this).parameters.keys();
}

bool ConfigurationObject::hasParameter(const QString &path) const
{
    return ConfigurationData::of(*this).parameters.contains(path);
}

QString ConfigurationObject::parameter(const QString &path) const
{
    return ConfigurationData::of(*this).parameters.value(path);
}

QStringList ConfigurationObject::unknownSecrets() const
{
    return ConfigurationData::of(*this).unknown;
}

QStringList ConfigurationObject::referencePaths() const
{
    return ConfigurationData::of(*this).references.keys();
}

bool ConfigurationObject::isReference(const QString &path) const
{
    return ConfigurationData::of(*this).references.contains(path);
}

ConfigurationObject::Kind ConfigurationObject::referenceKind(const QString &path) const
{
    return ConfigurationData::of(*this).references.value(path);
}

Configuration ConfigurationData::make(CameraConfiguration configuration, Configuration::FileFormat format)
{
    Configuration result;
    result.d->configuration = std::move(configuration);
    result.d->format = format;
    result.d->index();
    return result;
}

void ConfigurationData::index() const
{
    // An index primed for every object: later look-ups only read it.
    configuration.indexOf(Kind::Image, QString());
    m_names.clear();
    const QVector<CameraObject> &objects = configuration.objects;
    for (int i = 0; i < objects.size(); ++i) {
        const QString name = objects.at(i).name();
        if (!name.isEmpty())
            m_names.insert(name, i);
    }
    m_namesBuilt = true;
}

Configuration::Configuration()
    : d(new ConfigurationData)
{
}

Configuration::Configuration(const Configuration &other) = default;
Configuration::Configuration(Configuration &&other) noexcept = default;
Configuration::~Configuration() = default;
Configuration &Configuration::operator=(const Configuration &other) = default;
Configuration &Configuration::operator=(Configuration &&other) noexcept = default;

bool Configuration::operator==(const Configuration &other) const
{
    return d == other.d
        || (d->configuration.objects == other.d->configuration.objects
            && d->configuration.omissions == other.d->configuration.omissions);
}

namespace {

Configuration::FileFormat formatFrom(QXmlStreamReader &reader)
{
    using FileFormat = Configuration::FileFormat;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String(FaithfulFile::RootElement))
            return FileFormat::Faithful;
        if (reader.name() == QLatin1String("Camera"))
            return FileFormat::First;
        return FileFormat::Unknown;
    }
    return FileFormat::Unknown;
}

} // namespace

Configuration::FileFormat Configuration::formatOf(const QByteArray &data)
{
    // Through a device: the reader decodes only the blocks it needs up to the root.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&buffer);
    return formatFrom(reader);
}

Configuration::FileFormat Configuration::formatOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileFormat::Unknown;
    // The reader takes from the file only what it needs up to the root element.
    QXmlStreamReader reader(&file);
    return formatFrom(reader);
}

bool Configuration::read(const QByteArray &data, QString *error)
{
    QString why;
    CameraConfiguration loaded;
    bool read = false;
    const FileFormat format = formatOf(data);
    switch (format) {
    case FileFormat::Faithful:
        read = FaithfulFile::read(data, &loaded, &why);
        break;
    case FileFormat::First: {
        // Config's own reader: the same objects a replay of the file sends.
        QVector<strMap> lists[KindCount];
        Kestrune::Error kind = Kestrune::Error::NoError;
        read = ConfigPrivate::readObjects(data, lists, &kind, &why);
        for (int i = 0; read && i < KindCount; ++i) {
            for (strMap &parameters : lists[i]) {
                CameraObject object;
                object.kind = Kind(i);
                object.parameters = std::move(parameters);
                loaded.objects.append(std::move(object));
            }
        }
        break;
    }
    case FileFormat::Unknown:
        why = QStringLiteral("not a configuration file (neither <CameraConfiguration> nor <Camera> is its root element)");
        break;
    }
    if (read) {
        d->configuration = std::move(loaded);
        d->format = format;
        d->index();
        return true;
    }
    if (error)
        *error = why;
    return false;
}

bool Configuration::load(const QString &path, QString *error)
{
    QByteArray data;
    QString why;
    Kestrune::Error kind = Kestrune::Error::NoError;
    if (ConfigPrivate::readFile(path, &data, &kind, &why) && read(data, &why))
        return true;
    if (error)
        *error = path + QLatin1String(": ") + why;
    return false;
}

QByteArray Configuration::toFaithfulFile() const
{
    return FaithfulFile::write(d->configuration);
}

QByteArray Configuration::toFirstFormatFile() const
{
    return ConfigPrivate::writeObjects(d->configuration);
}

bool Configuration::save(const QString &path, QString *error) const
{
    return save(path, FileFormat::Faithful, error);
}

bool Configuration::save(const QString &path, FileFormat format, QString *error) const
{
    QString why;
    if (format == FileFormat::Unknown)
        why = QStringLiteral("no file format given");
    else if (FileWriter::write(path, format == FileFormat::First ? toFirstFormatFile() : toFaithfulFile(), &why))
        return true;
    if (error)
        *error = path + QLatin1String(": cannot be written: ") + why;
    return false;
}

Configuration::FileFormat Configuration::format() const
{
    return d->format;
}

bool Configuration::isEmpty() const
{
    return d->configuration.objects.isEmpty();
}

int Configuration::count() const
{
    return int(d->configuration.objects.size());
}

int Configuration::count(ConfigurationObject::Kind kind) const
{
    const QVector<CameraObject> &objects = d->configuration.objects;
    return int(std::count_if(objects.cbegin(), objects.cend(),
                             [kind](const CameraObject &object) { return object.kind == kind && !object.groupSettings; }));
}

QString Configuration::charsetProblem(const QString &charset) const
{
    const ParamCgi::Charset named = ParamCgi::charsetFromName(charset);
    QString why;
    // What a restore of it sends: every object with all its parameters.
    const CameraConfiguration &objects = ConfigurationData::of(*this);
    (format() == FileFormat::First ? Plan::replay(objects) : Plan::restore(objects)).unencodable(named, &why);
    return why;
}

QString Configuration::limitProblem(const Configuration &camera) const
{
    const CameraConfiguration &objects = ConfigurationData::of(*this);
    const Plan plan = format() == FileFormat::First ? Plan::replay(objects) : Plan::restore(objects);
    int added[KindCount] = {};
    for (int i = 0; i < plan.size(); ++i) {
        if (plan.action(i) == Plan::Action::Add && !plan.addsPlaceholder(i))
            ++added[int(plan.addedKind(i))];
    }
    return Plan::beyondLimits(ConfigurationData::of(camera).limits, added);
}

QList<ConfigurationObject> Configuration::objects() const
{
    QList<ConfigurationObject> result;
    result.reserve(d->configuration.objects.size());
    for (const CameraObject &object : d->configuration.objects)
        result.append(ConfigurationData::object(object));
    return result;
}

QList<ConfigurationObject> Configuration::objects(ConfigurationObject::Kind kind) const
{
    QList<ConfigurationObject> result;
    for (const CameraObject &object : d->configuration.objects) {
        if (object.kind == kind)
            result.append(ConfigurationData::object(object));
    }
    return result;
}

ConfigurationObject Configuration::object(ConfigurationObject::Kind kind, const QString &token, const QString &eventToken) const
{
    // A file of the first format has no tokens: its objects are found by kind and name.
    if (token.isEmpty())
        return ConfigurationObject();
    const int index = d->configuration.indexOf(kind, token, eventToken);
    return index < 0 ? ConfigurationObject() : ConfigurationData::object(d->configuration.objects.at(index));
}

QList<ConfigurationObject> Configuration::objectsNamed(ConfigurationObject::Kind kind, const QString &name) const
{
    QList<ConfigurationObject> result;
    if (!d->m_namesBuilt)
        d->index();
    QVector<int> indices;
    for (auto it = d->names().constFind(name); it != d->names().cend() && it.key() == name; ++it) {
        if (d->configuration.objects.at(*it).kind == kind)
            indices.append(*it);
    }
    // In file order.
    std::sort(indices.begin(), indices.end());
    for (const int index : std::as_const(indices))
        result.append(ConfigurationData::object(d->configuration.objects.at(index)));
    return result;
}

ConfigurationObject Configuration::eventOf(const ConfigurationObject &action) const
{
    if (action.kind() != ConfigurationObject::Kind::Action || action.isNull())
        return ConfigurationObject();
    return object(ConfigurationObject::Kind::Event, action.eventToken());
}

QList<ConfigurationObject> Configuration::actionsOf(const ConfigurationObject &event) const
{
    QList<ConfigurationObject> result;
    if (event.isNull() || event.kind() != ConfigurationObject::Kind::Event || event.token().isEmpty())
        return result;
    for (const CameraObject &object : d->configuration.objects) {
        if (object.kind == Kind::Action && object.eventToken == event.token())
            result.append(ConfigurationData::object(object));
    }
    return result;
}

ConfigurationObject Configuration::referredObject(const ConfigurationObject &object, const QString &path) const
{
    if (!object.isReference(path))
        return ConfigurationObject();
    return this->object(object.referenceKind(path), object.parameter(path));
}

QStringList Configuration::omissions() const
{
    QStringList result;
    for (const Omission &omission : d->configuration.omissions)
        result.append(omission.parameter + QLatin1String(": ") + omission.reason);
    return result;
}

QStringList Configuration::possibleReferences() const
{
    QStringList result;
    for (const PossibleReference &reference : ::Kestrune::possibleReferences(d->configuration))
        result.append(reference.text(d->configuration));
    return result;
}

} // namespace Kestrune
