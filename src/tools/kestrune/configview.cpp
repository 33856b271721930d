/*
 * Turns a configuration file of either format into one set of object lists and derives from them
 * what a drawing or report needs. Loading fills the lists; the lookups then follow references
 * between them by kind and token, handing out pointers into those same lists, so the view must
 * outlive the results and stay unaltered while they are used. References and action-to-event links
 * are filled from format 2 alone, so for format 1 the lookups along them come back empty or give
 * the plain value. The remaining functions work on single objects or text and fall back to a
 * default where a value does not read.
 */
#include "configview.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include <Kestrune/config.h>

#include "cli.h"

namespace KestruneCli {

namespace {

// Any kind not named here lands in the actions, so a caller has to pass an element name exactly as
// the file spells it.
QList<ConfigObject> &listOf(ConfigView *view, const QString &kind)
{
    if (kind == QLatin1String("Image"))
        return view->images;
    if (kind == QLatin1String("Motion"))
        return view->windows;
    if (kind == QLatin1String("EventServer"))
        return view->servers;
    if (kind == QLatin1String("Event"))
        return view->events;
    return view->actions;
}

// Takes direct Parameter children only, so the parameters of an Action nested in an event do not
// mix with the event's own. Of two parameters with the same name the later value wins.
ConfigObject readObject(const QDomElement &element)
{
    ConfigObject object;
    object.kind = element.tagName();
    object.token = element.attribute(QStringLiteral("token"));
    // The settings of the group itself have no token.
    if (!element.hasAttribute(QStringLiteral("token")))
        object.token = QStringLiteral("(settings of the group)");
    for (QDomElement p = element.firstChildElement(QStringLiteral("Parameter")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("Parameter"))) {
        const QString name = p.attribute(QStringLiteral("name"));
        object.parameters.insert(name, p.text());
        if (p.hasAttribute(QStringLiteral("refers")))
            object.refers.insert(name, p.attribute(QStringLiteral("refers")));
    }
    return object;
}

// Empty text is no number and gives false, so a missing parameter is told apart from a 0.
bool number(const QString &text, double *value)
{
    bool ok = false;
    *value = text.trimmed().toDouble(&ok);
    return ok;
}

} // namespace

const QList<ConfigObject> &ConfigView::objects(const QString &kind) const
{
    // The cast is only there to share the kind-to-list choice; the list goes out const again.
    return listOf(const_cast<ConfigView *>(this), kind);
}

// The first match wins, and null means none. Tokens are compared within one kind, which matters in
// format 1, where "#1" exists once per kind.
const ConfigObject *ConfigView::find(const QString &kind, const QString &token) const
{
    for (const ConfigObject &object : objects(kind)) {
        if (object.token == token)
            return &object;
    }
    return nullptr;
}

QList<const ConfigObject *> ConfigView::eventsOfWindow(const ConfigObject &window) const
{
    QList<const ConfigObject *> result;
    for (const ConfigObject &event : events) {
        // The value alone is not enough: the reference must also say it names a Motion object, as
        // another kind could hold the same token.
        if (event.refers.value(QStringLiteral("Window")) == QLatin1String("Motion")
            && event.parameters.value(QStringLiteral("Window")) == window.token)
            result.append(&event);
    }
    return result;
}

QList<const ConfigObject *> ConfigView::actionsOfEvent(const ConfigObject &event) const
{
    QList<const ConfigObject *> result;
    for (const ConfigObject &action : actions) {
        if (format == 2 && action.event == event.token)
            result.append(&action);
    }
    return result;
}

QString ConfigView::referredTitle(const ConfigObject &object, const QString &parameter) const
{
    const QString value = object.parameters.value(parameter);
    const QString kind = object.refers.value(parameter);
    if (kind.isEmpty())
        return value;
    const ConfigObject *target = find(kind, value);
    // A reference whose target is not in the file still shows its token.
    return target ? target->title() : value;
}

bool loadConfigView(const QString &path, ConfigView *view, QString *error)
{
    // The library's loader decides whether the file is sound, in either format.
    const QString problem = configFileProblem(path);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    *view = ConfigView();
    view->path = path;
    QFile input(path);
    QDomDocument document;
    if (input.open(QIODevice::ReadOnly) && document.setContent(&input)
        && document.documentElement().tagName() == QLatin1String("CameraConfiguration")) {
        view->format = 2;
        const QDomElement root = document.documentElement();
        for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.tagName() == QLatin1String("Omitted")) {
                ++view->omitted;
                continue;
            }
            listOf(view, e.tagName()).append(readObject(e));
            for (QDomElement a = e.firstChildElement(QStringLiteral("Action")); !a.isNull();
                 a = a.nextSiblingElement(QStringLiteral("Action"))) {
                ConfigObject action = readObject(a);
                // An action's element does not name its event; nesting does. The event was
                // appended just before this loop, so it is the last one in the list.
                action.event = view->events.constLast().token;
                view->actions.append(action);
            }
        }
        return true;
    }
    Kestrune::Config config;
    if (!config.processConfig(path)) {
        *error = QStringLiteral("%1: %2").arg(printable(path), printable(config.errorString()));
        return false;
    }
    view->format = 1;
    // The pointers lead into config, which therefore has to live until the loop below has copied
    // the parameters.
    const QList<QPair<QString, const QVector<Kestrune::strMap> *>> lists = {
        {QStringLiteral("Image"), &config.getImageList()},        {QStringLiteral("Motion"), &config.getWindowList()},
        {QStringLiteral("EventServer"), &config.getServerList()}, {QStringLiteral("Event"), &config.getEventList()},
        {QStringLiteral("Action"), &config.getActionList()}};
    for (const auto &list : lists) {
        // Numbering restarts for each kind: two images and one window become "#1", "#2" and "#1".
        int n = 0;
        for (const Kestrune::strMap &parameters : *list.second) {
            ConfigObject object;
            object.kind = list.first;
            object.token = QStringLiteral("#%1").arg(++n);
            object.parameters = parameters;
            listOf(view, list.first).append(object);
        }
    }
    return true;
}

WindowShape windowShape(const ConfigObject &window)
{
    WindowShape shape;
    // Set before the edges are read, so it holds even for a shape returned as not valid.
    shape.exclude = window.parameters.value(QStringLiteral("WindowType")).trimmed().compare(QLatin1String("exclude"), Qt::CaseInsensitive) == 0;
    double edges[4];
    const char *const names[4] = {"Left", "Top", "Right", "Bottom"};
    for (int i = 0; i < 4; ++i) {
        const QString name = QLatin1String(names[i]);
        // A file of format 1 keeps a parameter by its last name component only.
        const QString value = window.parameters.value(name, window.parameters.value(QLatin1String("Area.") + name));
        if (!number(value, &edges[i]))
            return shape;
        edges[i] = qBound(0.0, edges[i], 9999.0);
    }
    shape.valid = true;
    // Edges may come in either order: Left 8000 and Right 2000 give a rectangle from 2000 to 8000,
    // never one of negative width.
    shape.bounds = QRectF(QPointF(qMin(edges[0], edges[2]), qMin(edges[1], edges[3])),
                          QPointF(qMax(edges[0], edges[2]), qMax(edges[1], edges[3])));
    // "x,y;x,y;..." of a polygon window; a rectangle where it does not read as one.
    const QString points = window.parameters.value(QStringLiteral("Area.Points"), window.parameters.value(QStringLiteral("Points")));
    const QStringList pairs = points.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const QStringList xy = pair.split(QLatin1Char(','));
        double x = 0;
        double y = 0;
        // One bad pair drops the whole polygon, since leaving out a corner would draw a different
        // area: "0,0;50;90,90" falls back to the rectangle. A trailing ";" does no harm, as empty
        // parts are skipped.
        if (xy.size() != 2 || !number(xy.at(0), &x) || !number(xy.at(1), &y)) {
            shape.polygon.clear();
            break;
        }
        shape.polygon.append(QPointF(qBound(0.0, x, 9999.0), qBound(0.0, y, 9999.0)));
    }
    // Fewer than three corners enclose no area.
    if (shape.polygon.size() < 3)
        shape.polygon.clear();
    return shape;
}

double aspectRatio(const ConfigObject *image)
{
    if (image) {
        const QString resolution = image->parameters.value(QStringLiteral("Appearance.Resolution"),
                                                           image->parameters.value(QStringLiteral("Resolution")));
        const QStringList sides = resolution.toLower().split(QLatin1Char('x'));
        if (sides.size() == 2) {
            // Text that is no whole number gives 0 and fails the check below. "1920x1080" yields
            // about 1.78; "5000x100" would be 50 and is held to 10.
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
        // Covers the control characters below 0x20, tab and line breaks included, then DEL, the C1
        // range and two noncharacters that XML forbids. Two digits are a minimum: a tab becomes
        // \x09, while 0xfffe becomes \xfffe.
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) || code == 0xfffe || code == 0xffff)
            result += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace KestruneCli
