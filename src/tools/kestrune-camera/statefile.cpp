/*
 * Turns a camera's state into JSON text and back, and moves that text to and from a file. Loading
 * reads the whole file and hands its bytes to the parser, which checks the shape first, then the
 * options, parameters and faults in that order, and stops at the first problem with a message.
 * Saving builds the text from the three lists and replaces the file in one step. Both directions
 * pass the text through the same escaping, so a U+FEFF inside a value survives a save followed by
 * a load.
 */
#include "statefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

namespace {

// U+FEFF as its three UTF-8 bytes, which is why parse cuts a leading one off with mid(3).
const QByteArray byteOrderMark = "\xef\xbb\xbf";

// Qt's JSON reader drops a U+FEFF that starts a string; written as an escape
// it stays. Outside strings the character cannot stand in JSON at all, so
// every one of them after a leading mark of the file is in a string.
QByteArray escapeByteOrderMarks(QByteArray json)
{
    return json.replace(byteOrderMark, "\\ufeff");
}

} // namespace

// Everything is gathered in a local StateFile and assigned at the very end, so on failure *state
// keeps what it held. The error pointer is written without a check and must not be null.
bool StateFile::parse(const QByteArray &json, StateFile *state, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(
        escapeByteOrderMarks(json.startsWith(byteOrderMark) ? json.mid(3) : json), &parseError);
    if (document.isNull()) {
        *error = QStringLiteral("not JSON: %1").arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("the state is not a JSON object");
        return false;
    }
    const QJsonObject root = document.object();
    // Undefined means the key is absent, which counts as an empty list; an explicit null is not
    // undefined and is refused.
    if (!root.value(u"parameters").isUndefined() && !root.value(u"parameters").isArray()) {
        *error = QStringLiteral("\"parameters\" is not an array");
        return false;
    }
    if (!root.value(u"faults").isUndefined() && !root.value(u"faults").isArray()) {
        *error = QStringLiteral("\"faults\" is not an array");
        return false;
    }

    if (!root.value(u"options").isUndefined() && !root.value(u"options").isArray()) {
        *error = QStringLiteral("\"options\" is not an array");
        return false;
    }

    StateFile loaded;
    const QJsonArray options = root.value(u"options").toArray();
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (!options.at(i).isString()) {
            *error = QStringLiteral("option %1 is not a string").arg(i);
            return false;
        }
        const QString option = options.at(i).toString();
        // Where the state comes from and goes to is the command line's to say.
        if (option.startsWith(QLatin1String("--state")) || option.startsWith(QLatin1String("--save-state"))) {
            *error = QStringLiteral("option %1: %2 cannot come from the state file").arg(i).arg(option);
            return false;
        }
        loaded.options.append(option);
    }
    QSet<QString> seen;
    const QJsonArray parameters = root.value(u"parameters").toArray();
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        // An entry that is no object becomes an empty one here, so its name is no string and the
        // check below refuses it.
        const QJsonObject entry = parameters.at(i).toObject();
        const QJsonValue name = entry.value(u"name");
        const QJsonValue value = entry.value(u"value");
        if (!name.isString() || !value.isString() || !CameraParameters::isValidName(name.toString())) {
            *error = QStringLiteral("parameter %1 needs a dotted string \"name\" and a string \"value\"").arg(i);
            return false;
        }
        if (seen.contains(name.toString())) {
            *error = QStringLiteral("parameter '%1' is there twice").arg(name.toString());
            return false;
        }
        seen.insert(name.toString());
        loaded.parameters.append({name.toString(), value.toString()});
    }
    const QJsonArray faults = root.value(u"faults").toArray();
    for (qsizetype i = 0; i < faults.size(); ++i) {
        const QJsonObject entry = faults.at(i).toObject();
        QString faultError;
        // A missing or non-string match or mode arrives as an empty string; Fault::parse decides
        // on it.
        const auto fault = Fault::parse(entry.value(u"match").toString(), entry.value(u"mode").toString(), &faultError);
        if (!fault) {
            *error = QStringLiteral("fault %1: %2").arg(i).arg(faultError);
            return false;
        }
        loaded.faults.append(*fault);
    }
    *state = loaded;
    return true;
}

bool StateFile::load(const QString &path, StateFile *state, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!parse(file.readAll(), state, error)) {
        *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    return true;
}

QByteArray StateFile::toJson() const
{
    QJsonArray parameterArray;
    for (const CameraParameters::Parameter &parameter : parameters)
        parameterArray.append(QJsonObject{{QStringLiteral("name"), parameter.name}, {QStringLiteral("value"), parameter.value}});
    // Parameters are written even when empty, faults and options only when there are some; parse
    // reads an absent key as an empty list.
    QJsonObject root{{QStringLiteral("parameters"), parameterArray}};
    if (!faults.isEmpty()) {
        QJsonArray faultArray;
        for (const Fault &fault : faults)
            faultArray.append(QJsonObject{{QStringLiteral("match"), fault.match}, {QStringLiteral("mode"), fault.mode}});
        root.insert(QStringLiteral("faults"), faultArray);
    }
    if (!options.isEmpty())
        root.insert(QStringLiteral("options"), QJsonArray::fromStringList(options));
    return escapeByteOrderMarks(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

bool StateFile::save(const QString &path, QString *error) const
{
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. Without a commit, QSaveFile drops what
    // was written and the earlier file stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(toJson()) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
