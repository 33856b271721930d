/*
 * Loads a configuration and turns its objects into what can be drawn or printed: titles, links
 * between objects, shapes and escaped text. WindowLinks goes through the events and actions once
 * and keeps only tokens; its look-ups then fetch the objects from the configuration, which it
 * holds by reference and which must outlive it. Window shapes are clamped to the 0..9999 frame,
 * and a value that cannot be read leads to an invalid shape, a plain rectangle or a default ratio
 * rather than an error.
 */
#include "shownobjects.h"

#include "cli.h"

namespace KestruneCli {

namespace {

using Kestrune::ConfigurationObject;

// The whole trimmed text must be a number: " 12 " passes, "12px" and an empty text fail.
bool number(const QString &text, double *value)
{
    bool ok = false;
    *value = text.trimmed().toDouble(&ok);
    return ok;
}

} // namespace

// For the Faithful format nothing is loaded after the check, so the caller gets the configuration
// as configFileProblem() left it. The other format needs the load() below. On success the error
// text is not touched.
bool loadShown(const QString &path, Kestrune::Configuration *configuration, QString *error)
{
    // The library's loader decides whether the file is sound, in either format.
    const QString problem = configFileProblem(path, configuration);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    if (Kestrune::Configuration::formatOfFile(path) == Kestrune::Configuration::FileFormat::Faithful)
        return true;
    QString why;
    if (!configuration->load(path, &why)) {
        *error = printable(why);
        return false;
    }
    return true;
}

// The place counts from 0 and is shown from 1, so place 0 gives "#1". The settings of a group are
// tested first and get their fixed text whatever their token.
QString shownToken(const ConfigurationObject &object, int place)
{
    if (object.isGroupSettings())
        return QStringLiteral("(settings of the group)");
    return object.token().isEmpty() ? QStringLiteral("#%1").arg(place + 1) : object.token();
}

QString shownTitle(const ConfigurationObject &object, int place)
{
    return object.name().isEmpty() ? shownToken(object, place) : object.name();
}

WindowLinks::WindowLinks(const Kestrune::Configuration &configuration, bool events)
    : m_configuration(configuration)
{
    // A file of the first format names no event of an action, and no reference.
    for (const ConfigurationObject &event : events ? configuration.objects(Kestrune::Kind::Event) : QList<ConfigurationObject>()) {
        // A Window that refers to an object of another kind is skipped, or its token could be
        // mistaken for that of a motion window.
        if (event.isReference(QStringLiteral("Window")) && event.referenceKind(QStringLiteral("Window")) == Kestrune::Kind::Motion)
            m_events[event.parameter(QStringLiteral("Window"))].append(event.token());
    }
    for (const ConfigurationObject &action : configuration.objects(Kestrune::Kind::Action)) {
        if (!action.eventToken().isEmpty())
            m_actions[action.eventToken()].append(action.token());
    }
}

// A window without a token has no events here, as nothing could refer to it; an unknown token
// gives an empty list too.
QList<ConfigurationObject> WindowLinks::eventsOf(const ConfigurationObject &window) const
{
    QList<ConfigurationObject> events;
    if (!window.token().isEmpty()) {
        for (const QString &token : m_events.value(window.token()))
            events.append(m_configuration.object(Kestrune::Kind::Event, token));
    }
    return events;
}

QList<ConfigurationObject> WindowLinks::actionsOf(const ConfigurationObject &event) const
{
    QList<ConfigurationObject> actions;
    if (!event.token().isEmpty()) {
        // The event's token is passed along with the action's, so the action is looked up under
        // its own event.
        for (const QString &token : m_actions.value(event.token()))
            actions.append(m_configuration.object(Kestrune::Kind::Action, token, event.token()));
    }
    return actions;
}

// A reference that leads nowhere shows its raw value, so the reader still sees what the file says.
QString WindowLinks::referredTitle(const ConfigurationObject &object, const QString &parameter) const
{
    const ConfigurationObject target = m_configuration.referredObject(object, parameter);
    return target.isNull() ? object.parameter(parameter) : shownTitle(target, 0);
}

WindowShape windowShape(const ConfigurationObject &window)
{
    WindowShape shape;
    shape.exclude = window.parameter(QStringLiteral("WindowType")).trimmed().compare(QLatin1String("exclude"), Qt::CaseInsensitive) == 0;
    double edges[4];
    const char *const names[4] = {"Left", "Top", "Right", "Bottom"};
    for (int i = 0; i < 4; ++i) {
        const QString name = QLatin1String(names[i]);
        // A file of format 1 keeps a parameter by its last name component only.
        const QString value = window.hasParameter(name) ? window.parameter(name) : window.parameter(QLatin1String("Area.") + name);
        // One missing or unreadable edge ends the work: the shape stays invalid, without bounds,
        // but exclude is already set.
        if (!number(value, &edges[i]))
            return shape;
        edges[i] = qBound(0.0, edges[i], 9999.0);
    }
    shape.valid = true;
    // Edges may come in either order: Left 9000 and Right 1000 span 1000 to 9000.
    shape.bounds = QRectF(QPointF(qMin(edges[0], edges[2]), qMin(edges[1], edges[3])),
                          QPointF(qMax(edges[0], edges[2]), qMax(edges[1], edges[3])));
    // "x,y;x,y;..." of a polygon window; a rectangle where it does not read as one.
    const QString points = window.hasParameter(QStringLiteral("Area.Points")) ? window.parameter(QStringLiteral("Area.Points"))
                                                                              : window.parameter(QStringLiteral("Points"));
    // Empty parts are skipped, so a closing semicolon does no harm. One bad pair discards all
    // points, and fewer than three make no polygon; the shape then stays valid as the rectangle of
    // its edges.
    const QStringList pairs = points.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const QStringList xy = pair.split(QLatin1Char(','));
        double x = 0;
        double y = 0;
        if (xy.size() != 2 || !number(xy.at(0), &x) || !number(xy.at(1), &y)) {
            shape.polygon.clear();
            break;
        }
        shape.polygon.append(QPointF(qBound(0.0, x, 9999.0), qBound(0.0, y, 9999.0)));
    }
    if (shape.polygon.size() < 3)
        shape.polygon.clear();
    return shape;
}

// "1920x1080" gives about 1.78. toInt() yields 0 for text that is no number, which the range check
// refuses, so the default applies. Extreme ratios are limited: "5000x100" gives 10, not 50.
double aspectRatio(const ConfigurationObject &image)
{
    if (!image.isNull()) {
        const QString resolution = image.hasParameter(QStringLiteral("Appearance.Resolution"))
            ? image.parameter(QStringLiteral("Appearance.Resolution"))
            : image.parameter(QStringLiteral("Resolution"));
        const QStringList sides = resolution.toLower().split(QLatin1Char('x'));
        if (sides.size() == 2) {
            const int width = sides.at(0).trimmed().toInt();
            const int height = sides.at(1).trimmed().toInt();
            if (width > 0 && height > 0 && width <= 100000 && height <= 100000)
                return qBound(0.1, double(width) / height, 10.0);
        }
    }
    return 16.0 / 9.0;
}

QString visibleText(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // Line breaks and tabs are escaped as well: a newline becomes "\x0a". Two digits are the
        // minimum, so 0xfffe becomes "\xfffe".
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) || code == 0xfffe || code == 0xffff)
            result += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace KestruneCli
