/*
 * Keeps a camera's configuration in memory: it is read from one of two file formats, searched,
 * edited, compared with another and written back. The objects lie in one list in
 * ConfigurationData, and callers get ConfigurationObject handles that carry a copy of an object's
 * content. An edit takes such a handle back, finds the object in the list by kind and token,
 * changes a copy and stores it only once every check has passed. Beside the list stands an index
 * of names that refers to objects by position, so whatever changes a Name or the positions must
 * run index() again. Failures come back as false or a null object, with the reason in an optional
 * error string.
 */
#include "configuration.h"
#include "configuration_p.h"

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>

#include "config_p.h"
#include "configdiff_p.h"
#include "faithfulfile_p.h"
#include "filewriter_p.h"
#include "paramcgi_p.h"
#include "plan_p.h"
#include "reply_p.h"
#include "secrets.h"

namespace Kestrune {

namespace {

// Stands in for the content of a null ConfigurationObject, so that of() can return a reference in
// every case. Being static, it outlives each caller that holds the reference.
const CameraObject &nullObject()
{
    static const CameraObject object;
    return object;
}

} // namespace

// The kinds keep one numbering inside and out.
static_assert(int(ConfigurationObject::Kind::Action) == int(Kind::Action));
static_assert(int(ConfigurationObject::Kind::EventServer) == int(Kind::EventServer));

// A default-constructed object holds no data and is the null object that isNull() reports;
// object() below is what gives one its data.
ConfigurationObject::ConfigurationObject() = default;
ConfigurationObject::ConfigurationObject(const ConfigurationObject &other) = default;
ConfigurationObject::ConfigurationObject(ConfigurationObject &&other) noexcept = default;
ConfigurationObject::~ConfigurationObject() = default;
ConfigurationObject &ConfigurationObject::operator=(const ConfigurationObject &other) = default;
ConfigurationObject &ConfigurationObject::operator=(ConfigurationObject &&other) noexcept = default;

// Compares content, not identity, so handles from two configurations can be equal. Two null
// objects are equal, and a null one never equals an object with data, even one whose content is
// all defaults. The test for null must come first, because the comparison goes through both data
// pointers.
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

// Lets the getters below work on a null object without a test of their own: they then read the
// empty default object. The reference points into the handle's data, so it must not be kept longer
// than that data lives.
const CameraObject &ConfigurationData::of(const ConfigurationObject &object)
{
    return object.d ? object.d->object : nullObject();
}

// Makes a handle with its own copy of the content. A later edit of the configuration does not show
// in it; to see the new values, fetch the object again.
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

// Tests for null itself instead of going through of(), so that a null object gives an empty string
// whatever path() would build from default content.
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

// An absent parameter and an empty one both give an empty string; hasParameter() tells them apart.
QString ConfigurationObject::parameter(const QString &path) const
{
    return ConfigurationData::of(*this).parameters.value(path);
}

// The paths of secrets whose value is not known, as setValue() marks them when it is given a
// masked value.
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

// For a path that is no reference this gives the kind numbered 0, which looks like a real answer,
// so ask isReference() first.
ConfigurationObject::Kind ConfigurationObject::referenceKind(const QString &path) const
{
    return ConfigurationData::of(*this).references.value(path);
}

// Builds the index at once, so that a finished configuration is only read by later look-ups.
Configuration ConfigurationData::make(CameraConfiguration configuration, Configuration::FileFormat format)
{
    Configuration result;
    result.d->configuration = std::move(configuration);
    result.d->format = format;
    result.d->index();
    return result;
}

// Rebuilds the look-up by name: one entry of name hash and list position for each object with a
// Name that is not empty, sorted by hash. Positions go stale when an object is inserted or
// removed, and hashes when a Name changes, so those edits call this afterwards. It is const
// because look-ups may have to build the index too.
void ConfigurationData::index() const
{
    // An index primed for every object: later look-ups only read it.
    configuration.indexOf(Kind::Image, QString());
    m_names.clear();
    const ObjectList &objects = configuration.objects;
    const QByteArrayView path("Name");
    // One buffer serves all calls of the loop, which is why each name is hashed at once and no
    // view of it is kept.
    QByteArray store;
    for (int i = 0; i < objects.size(); ++i) {
        const QByteArrayView name = objects.parameterBytes(i, path, &store);
        if (!name.isEmpty())
            m_names.append({quint32(qHash(name)), i});
    }
    // named() does a binary search, which needs this order.
    std::sort(m_names.begin(), m_names.end());
    m_namesBuilt = true;
}

// Gives the positions of all objects of this name, of whatever kind. The hash must be taken over
// the same UTF-8 bytes and cut to 32 bits just as in index(), or nothing would be found. An empty
// name finds nothing, since objects without one are not indexed.
QVector<int> ConfigurationData::named(const QString &name) const
{
    if (!m_namesBuilt)
        index();
    QVector<int> found;
    const QByteArray utf8 = name.toUtf8();
    const quint32 hash = quint32(qHash(QByteArrayView(utf8)));
    QByteArray store;
    // The index -1 lies below every real position, so the search lands on the first entry of the
    // hash: with entries {7, 2} and {7, 5}, looking for {7, -1} stops at {7, 2}.
    for (auto it = std::lower_bound(m_names.cbegin(), m_names.cend(), NameEntry {hash, -1});
         it != m_names.cend() && it->hash == hash; ++it) {
        // Different names can share a hash, so the bytes decide.
        if (configuration.objects.parameterBytes(it->index, "Name", &store) == QByteArrayView(utf8))
            found.append(it->index);
    }
    return found;
}

// Unlike a ConfigurationObject, a new configuration has data from the start, so its methods use d
// without testing it.
Configuration::Configuration()
    : d(new ConfigurationData)
{
}

Configuration::Configuration(const Configuration &other) = default;
Configuration::Configuration(Configuration &&other) noexcept = default;
Configuration::~Configuration() = default;
Configuration &Configuration::operator=(const Configuration &other) = default;
Configuration &Configuration::operator=(Configuration &&other) noexcept = default;

// Sharing the same data settles it without a comparison. Otherwise objects and omissions count,
// but not the file format or the camera's limits: the same content read in two formats can be
// equal.
bool Configuration::operator==(const Configuration &other) const
{
    return d == other.d
        || (d->configuration.objects == other.d->configuration.objects
            && d->configuration.omissions == other.d->configuration.omissions);
}

namespace {

// Decides by the root element alone and reads no further, so a known format does not mean that the
// rest of the file is well-formed.
Configuration::FileFormat formatFrom(QXmlStreamReader &reader)
{
    using FileFormat = Configuration::FileFormat;
    // atEnd() is also true after a parse error, so empty or malformed input leaves the loop and
    // gives Unknown. Whatever precedes the root, such as the XML declaration or comments, is
    // skipped.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String(FaithfulFile::RootElement))
            return FileFormat::Faithful;
        if (reader.name() == QLatin1String("Camera"))
            return FileFormat::First;
        // The first start element is the root; a known name deeper in the file must not count.
        return FileFormat::Unknown;
    }
    return FileFormat::Unknown;
}

} // namespace

Configuration::FileFormat Configuration::formatOf(const QByteArray &data)
{
    // Through a device: the reader decodes only the blocks it needs up to the root.
    QBuffer buffer;
    // The data must be set before open(): QBuffer ignores setData() while it is open.
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&buffer);
    return formatFrom(reader);
}

// A file that cannot be opened gives Unknown as well, the same answer as for a file of some other
// content. Use load() where the reason matters.
Configuration::FileFormat Configuration::formatOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileFormat::Unknown;
    // The reader takes from the file only what it needs up to the root element.
    QXmlStreamReader reader(&file);
    return formatFrom(reader);
}

// Replaces the whole content, but only on success: everything is read into a local configuration
// first, so after a failure the old objects, format and index still stand.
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
        // After a failed read nothing is converted, whatever the lists may hold by then.
        for (int i = 0; read && i < KindCount; ++i) {
            for (strMap &parameters : lists[i]) {
                CameraObject object;
                // The position of a list is the number of its kind. No token is set, which is why
                // look-ups by token and all edits turn this format away.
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

// Reads the file and then parses it; whichever step fails has put its reason into why, and the
// path is set before it, as in "a.xml: not a configuration file ...".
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

// Writes the faithful format even if the configuration was read from a file of the first format;
// to keep that one, pass format() to the other overload.
bool Configuration::save(const QString &path, QString *error) const
{
    return save(path, FileFormat::Faithful, error);
}

// An Unknown format, which a configuration never read from a file may have, is refused before
// anything is written.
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

// Leaves out the settings of a group, which objects(kind) and the count() of everything include,
// so the numbers can differ by those.
int Configuration::count(ConfigurationObject::Kind kind) const
{
    const ObjectList &objects = d->configuration.objects;
    return int(std::count_if(objects.cbegin(), objects.cend(),
                             [kind](const CameraObject &object) { return object.kind == kind && !object.groupSettings; }));
}

// Gives an empty string when there is no problem. The format picks the plan, because a file of the
// first format is replayed and any other restored, and the two send different requests.
QString Configuration::charsetProblem(const QString &charset) const
{
    const ParamCgi::Charset named = ParamCgi::charsetFromName(charset);
    QString why;
    // What a restore of it sends: every object with all its parameters.
    const CameraConfiguration &objects = ConfigurationData::of(*this);
    (format() == FileFormat::First ? Plan::replay(objects) : Plan::restore(objects)).unencodable(named, &why);
    return why;
}

// Tells whether restoring this configuration would exceed what the given camera allows. Of that
// camera only the limits are used here, not its objects. The additions are counted per kind,
// without placeholders: three additions of one kind, one of them a placeholder, count as 2.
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

// Includes the settings of the group if the kind has them; test isGroupSettings() where only real
// objects are wanted.
QList<ConfigurationObject> Configuration::objects(ConfigurationObject::Kind kind) const
{
    QList<ConfigurationObject> result;
    for (const CameraObject &object : d->configuration.objects) {
        if (object.kind == kind)
            result.append(ConfigurationData::object(object));
    }
    return result;
}

// The event token matters for actions, which are numbered within their event, so the same action
// token can stand under several events. As an empty token gives a null object, the settings of a
// group, which have no token, are not found here.
ConfigurationObject Configuration::object(ConfigurationObject::Kind kind, const QString &token, const QString &eventToken) const
{
    // A file of the first format has no tokens: its objects are found by kind and name.
    if (token.isEmpty())
        return ConfigurationObject();
    const int index = d->configuration.indexOf(kind, token, eventToken);
    return index < 0 ? ConfigurationObject() : ConfigurationData::object(d->configuration.objects.at(index));
}

// Names need not be unique, so this gives a list. The index covers all kinds together, hence the
// filter by kind, and it is ordered by hash, hence the second sort.
QList<ConfigurationObject> Configuration::objectsNamed(ConfigurationObject::Kind kind, const QString &name) const
{
    QList<ConfigurationObject> result;
    if (!d->m_namesBuilt)
        d->index();
    QVector<int> indices;
    for (const int index : d->named(name)) {
        if (d->configuration.objects.kindAt(index) == kind)
            indices.append(index);
    }
    // In file order.
    std::sort(indices.begin(), indices.end());
    for (const int index : std::as_const(indices))
        result.append(ConfigurationData::object(d->configuration.objects.at(index)));
    return result;
}

// Goes by the token the action carries, so an action taken from another configuration leads to the
// event with that token in this one. The result is null if there is none.
ConfigurationObject Configuration::eventOf(const ConfigurationObject &action) const
{
    if (action.kind() != ConfigurationObject::Kind::Action || action.isNull())
        return ConfigurationObject();
    return object(ConfigurationObject::Kind::Event, action.eventToken());
}

QList<ConfigurationObject> Configuration::actionsOf(const ConfigurationObject &event) const
{
    QList<ConfigurationObject> result;
    // The test for an empty token is needed: in the first format neither events nor actions have
    // tokens, and an empty one would match every action.
    if (event.isNull() || event.kind() != ConfigurationObject::Kind::Event || event.token().isEmpty())
        return result;
    for (const CameraObject &object : d->configuration.objects) {
        if (object.kind == Kind::Action && object.eventToken == event.token())
            result.append(ConfigurationData::object(object));
    }
    return result;
}

// The value of a reference is the token of the object it names. The result is null if the path is
// no reference or the object is not in this configuration.
ConfigurationObject Configuration::referredObject(const ConfigurationObject &object, const QString &path) const
{
    if (!object.isReference(path))
        return ConfigurationObject();
    return this->object(object.referenceKind(path), object.parameter(path));
}

namespace {

QString described(const CameraObject &object)
{
    return QLatin1String(objectKind(object.kind).element) + QLatin1Char(' ') + object.path();
}

// Always returns false, so that a check can report and leave in one statement. The error pointer
// may be null.
bool refuse(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// A parameter's path as a file holds it: dotted components, none empty.
QString pathProblem(const QString &path)
{
    // Splitting shows empty components wherever they stand: "A..B" gives "A", "" and "B", and a
    // dot at the start or end gives an empty part too. The null QString compares equal to these.
    if (path.isEmpty() || path.split(QLatin1Char('.')).contains(QString()))
        return QStringLiteral("\"%1\" is no parameter path").arg(path);
    if (!isFileText(path))
        return QStringLiteral("the parameter path holds control characters, which a file cannot carry");
    return QString();
}

// The kind of object a parameter of this path names when its value is a token of one.
bool namesObjects(const CameraObject &object, const QString &path, Kind *target)
{
    // Both kind and path must match, as the same path can mean something else in another kind.
    // Without a match, target keeps its old value.
    for (const ReferenceParameter &reference : ReferenceParameters) {
        if (reference.kind == object.kind && path == QLatin1String(reference.path)) {
            *target = reference.target;
            return true;
        }
    }
    return false;
}

bool canBeReferred(Kind kind)
{
    return kind == Kind::Motion || kind == Kind::EventServer || kind == Kind::Event;
}

} // namespace

// Finds the object a handle stands for by kind, token and event token, never by content. A handle
// taken before an edit therefore still finds its object, and one from another configuration finds
// whatever bears the same token here.
int ConfigurationData::indexOf(const ConfigurationObject &object) const
{
    if (object.isNull())
        return -1;
    const CameraObject &wanted = of(object);
    // The settings of a group are the one object of its kind without a token.
    if (!wanted.groupSettings && wanted.token.isEmpty())
        return -1;
    const int index = configuration.indexOf(wanted.kind, wanted.groupSettings ? QString() : wanted.token,
                                            wanted.groupSettings ? QString() : wanted.eventToken);
    // The look-up for a group's settings uses an empty token, so the flag is compared to make sure
    // that what was found is of the same sort.
    if (index < 0 || configuration.objects.at(index).groupSettings != wanted.groupSettings)
        return -1;
    return index;
}

// Every edit of an existing object starts here. Only when it returns true does index hold a valid
// position.
bool ConfigurationData::editable(const ConfigurationObject &object, int *index, QString *error) const
{
    if (format == Configuration::FileFormat::First)
        return refuse(error, QStringLiteral("a configuration of the first format names its objects by no token: it cannot be edited"));
    *index = indexOf(object);
    if (*index < 0)
        return refuse(error, object.isNull() ? QStringLiteral("no object given")
                                             : QStringLiteral("%1 is not in the configuration").arg(described(of(object))));
    return true;
}

// Changes only the object passed in, which callers make a copy or a new object, and returns the
// problem, or an empty string on success. There are three cases: a parameter that is already a
// reference, a masked secret, and a plain value that may become a reference.
QString ConfigurationData::setValue(CameraObject *object, const QString &path, const QString &value) const
{
    const QString problem = pathProblem(path);
    if (!problem.isEmpty())
        return problem;
    if (!isFileText(value))
        return QStringLiteral("the value of %1 holds control characters, which a file cannot carry").arg(path);
    Kind target = Kind::Motion;
    // What is a reference stays one, so a value that names no object is refused. To give the path
    // a plain value, remove the parameter first, which also drops the reference.
    if (object->references.contains(path)) {
        // A reference names an object of its kind, or it is no reference.
        target = object->references.value(path);
        if (configuration.indexOf(target, value) < 0)
            return QStringLiteral("%1.%2 refers to %3 objects, and %3 %4 is not in the configuration")
                .arg(object->path(), path, QLatin1String(objectKind(target).element), value);
        object->parameters.insert(path, value);
        return QString();
    }
    if (isSecretParameter(path) && isMaskedSecret(value)) {
        object->setUnknown(path);
        return QString();
    }
    // A real value is now known, so the mark must go.
    object->unknown.removeOne(path);
    object->parameters.insert(path, value);
    // A value that names no existing object is no error here; it stays plain text. An empty value
    // is left out because an empty token asks for the settings of a group.
    if (!object->groupSettings && namesObjects(*object, path, &target) && !value.isEmpty()
        && configuration.indexOf(target, value) >= 0)
        object->references.insert(path, target);
    return QString();
}

bool Configuration::setParameter(const ConfigurationObject &object, const QString &path, const QString &value, QString *error)
{
    int index = -1;
    if (!d->editable(object, &index, error))
        return false;
    // Work on a copy, so that a refused value leaves the stored object as it was.
    CameraObject changed = d->configuration.objects.at(index);
    const QString problem = d->setValue(&changed, path, value);
    if (!problem.isEmpty())
        return refuse(error, QStringLiteral("%1: %2").arg(described(changed), problem));
    // An edit in place moves no object, so the name index stays right unless the Name itself
    // changes.
    const bool renamed = path == QLatin1String("Name");
    d->configuration.objects[index] = std::move(changed);
    if (renamed)
        d->index();
    return true;
}

// Makes any valid path a reference, not only those that setValue() recognises from the table. The
// target is looked up in this configuration, and its token becomes the value.
bool Configuration::setReference(const ConfigurationObject &object, const QString &path, const ConfigurationObject &target,
                                 QString *error)
{
    int index = -1;
    if (!d->editable(object, &index, error))
        return false;
    CameraObject changed = d->configuration.objects.at(index);
    const QString problem = pathProblem(path);
    if (!problem.isEmpty())
        return refuse(error, QStringLiteral("%1: %2").arg(described(changed), problem));
    if (changed.groupSettings)
        return refuse(error, QStringLiteral("%1: a setting of a group refers to no object").arg(described(changed)));
    const int targetIndex = d->indexOf(target);
    if (targetIndex < 0)
        return refuse(error, QStringLiteral("%1.%2: %3").arg(changed.path(), path,
                                                             target.isNull() ? QStringLiteral("no object to refer to given")
                                                                             : QStringLiteral("%1 is not in the configuration")
                                                                                   .arg(described(ConfigurationData::of(target)))));
    const CameraObject &named = d->configuration.objects.at(targetIndex);
    // An action's token is unique only within its event, so the single token a reference holds
    // could not identify it.
    if (named.groupSettings || !canBeReferred(named.kind))
        return refuse(error, QStringLiteral("%1.%2: %3 cannot be referred to (only motion windows, event servers and events)")
                                 .arg(changed.path(), path, described(named)));
    changed.unknown.removeOne(path);
    changed.parameters.insert(path, named.token);
    changed.references.insert(path, named.kind);
    const bool renamed = path == QLatin1String("Name");
    d->configuration.objects[index] = std::move(changed);
    if (renamed)
        d->index();
    return true;
}

// Removes the value, the mark of an unknown secret and the reference together. A secret that is
// only marked as unknown counts as present and can be removed too.
bool Configuration::removeParameter(const ConfigurationObject &object, const QString &path, QString *error)
{
    int index = -1;
    if (!d->editable(object, &index, error))
        return false;
    CameraObject changed = d->configuration.objects.at(index);
    // Both removals run before the test, so that neither a value nor a mark is left behind when
    // the object has both.
    const bool held = changed.parameters.remove(path) > 0;
    const bool unknown = changed.unknown.removeOne(path);
    if (!held && !unknown)
        return refuse(error, QStringLiteral("%1 has no parameter %2").arg(described(changed), path));
    changed.references.remove(path);
    d->configuration.objects[index] = std::move(changed);
    if (path == QLatin1String("Name"))
        d->index();
    return true;
}

// Adds an object under a fresh token and returns a handle to it, or a null object if anything is
// refused. Until insertObject() runs only a local object is touched, so a bad parameter leaves the
// configuration unchanged.
ConfigurationObject Configuration::addObject(ConfigurationObject::Kind kind, const QMap<QString, QString> &parameters,
                                             const ConfigurationObject &event, QString *error)
{
    const QString element = QLatin1String(objectKind(kind).element);
    QString why;
    int eventIndex = -1;
    if (d->format == FileFormat::First)
        why = QStringLiteral("a configuration of the first format names its objects by no token: it cannot be edited");
    else if (kind == Kind::Image)
        why = QStringLiteral("an image source is a fixed channel of the camera: none is added");
    else if (kind != Kind::Action && !event.isNull())
        why = QStringLiteral("only an action belongs to an event");
    else if (kind == Kind::Action
             && ((eventIndex = d->indexOf(event)) < 0 || event.kind() != Kind::Event || event.isGroupSettings()))
        why = QStringLiteral("an action belongs to an event of the configuration, and none is given");
    if (!why.isEmpty()) {
        refuse(error, QStringLiteral("a new %1: %2").arg(element, why));
        return ConfigurationObject();
    }
    CameraObject object;
    object.kind = kind;
    if (kind == Kind::Action)
        object.eventToken = d->configuration.objects.at(eventIndex).token;
    // The next index of the kind (of an action: within its event).
    qulonglong next = 0;
    for (const CameraObject &other : std::as_const(d->configuration.objects)) {
        if (other.kind != kind || other.groupSettings || other.eventToken != object.eventToken)
            continue;
        bool ok = false;
        // The first character is the letter of the kind and the rest the number. Tokens that do
        // not follow this pattern are passed over.
        const qulonglong number = QStringView(other.token).mid(1).toULongLong(&ok);
        if (ok && number >= next)
            next = number + 1;
    }
    // One above the highest number in use, so gaps are not filled: with 0, 2 and 5 present the new
    // one is 6. The number of a removed last object is given out again, so an old handle to that
    // object would find the new one.
    object.token = QLatin1Char(objectKind(kind).tokenLetter) + QString::number(next);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        // The new object is not in the list yet, so no parameter can refer to the object itself.
        why = d->setValue(&object, it.key(), it.value());
        if (!why.isEmpty()) {
            refuse(error, QStringLiteral("a new %1: %2").arg(element, why));
            return ConfigurationObject();
        }
    }
    // The handle needs its copy before the object is moved into the list.
    const ConfigurationObject added = ConfigurationData::object(object);
    d->configuration.insertObject(std::move(object));
    d->index();
    return added;
}

// All checks come before the removal, so a refusal leaves everything in place.
bool Configuration::removeObject(const ConfigurationObject &object, QString *error)
{
    int index = -1;
    if (!d->editable(object, &index, error))
        return false;
    const CameraObject &gone = d->configuration.objects.at(index);
    if (gone.groupSettings || gone.kind == Kind::Image)
        return refuse(error, QStringLiteral("%1: %2 is never removed").arg(described(gone),
                                                                           gone.groupSettings ? QStringLiteral("the settings of a group")
                                                                                              : QStringLiteral("an image source, a fixed channel,")));
    // An event goes with its actions, and nothing may be left naming what goes.
    QVector<int> indices = {index};
    if (gone.kind == Kind::Event) {
        for (int i = 0; i < d->configuration.objects.size(); ++i) {
            const CameraObject &other = d->configuration.objects.at(i);
            if (other.kind == Kind::Action && other.eventToken == gone.token)
                indices.append(i);
        }
    }
    // The event may stand before or after its actions; the binary search below needs the positions
    // in ascending order.
    std::sort(indices.begin(), indices.end());
    for (int i = 0; i < d->configuration.objects.size(); ++i) {
        // References from objects that go as well do not count: an action that refers to its own
        // event does not keep the event from being removed.
        if (std::binary_search(indices.cbegin(), indices.cend(), i))
            continue;
        const CameraObject &other = d->configuration.objects.at(i);
        for (auto it = other.references.cbegin(); it != other.references.cend(); ++it) {
            // Kind and token must both match. Only the object itself is looked for, not the
            // actions that go with an event, since setReference() lets nothing refer to an action.
            if (it.value() == gone.kind && other.parameters.value(it.key()) == gone.token)
                return refuse(error, QStringLiteral("%1: %2.%3 refers to it").arg(described(gone), other.path(), it.key()));
        }
    }
    d->configuration.removeObjects(indices);
    d->index();
    return true;
}

// Passes no camera defaults, so a parameter held only by before is a difference even if it has its
// default value.
QList<ObjectDifference> Configuration::compare(const Configuration &before, const Configuration &after)
{
    return ConfigDiff::compare(before.d->configuration, after.d->configuration);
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
    // The full qualification is needed because this method's name hides the free function of the
    // same name.
    for (const PossibleReference &reference : ::Kestrune::possibleReferences(d->configuration))
        result.append(reference.text(d->configuration));
    return result;
}

} // namespace Kestrune
