// The pictures of motion windows: show --svg, and the report's pages.

#include "svgpicture.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <cstdio>

#include <Kestrune/camera.h>

#include "camerarun.h"
#include "camerasession.h"
#include "fleetcaptures.h"
#include "cli.h"
#include "jsonreport.h"
#include "secrets.h"

namespace KestruneCli {

namespace {

// How a window is drawn. The first two tell one file's windows apart, the rest a change.
enum class Look { Include, Exclude, Unchanged, Added, Removed, Moved, Resized, Changed };

// One row of the table in styleOf. A fill that starts with # is a colour and is written with
// fillOpacity. Other fills name a pattern from writeDefinitions, which has its own opacity, so
// fillOpacity has no effect there.
struct Style {
    const char *fill;   // a colour, or a pattern's name
    double fillOpacity;
    const char *stroke;
    double strokeWidth;
    const char *dash;   // empty: solid
    const char *legend; // the legend's words
    // It is also the second class of the window's group, as in "window moved", so it must stay
    // free of spaces.
    const char *word;   // one word for the list beside the frames
};

// The table is indexed by the enum's value, so its rows must stand in the order of Look. A look
// inserted in one place and not in the other would shift the styles of those after it.
const Style &styleOf(Look look)
{
    // Each look differs in line and fill pattern too, so that the picture reads in grey.
    static const Style styles[] = {
        {"#2e7d32", 0.28, "#1b5e20", 2, "", "include: motion here is detected", "include"},
        {"hatch-exclude", 1, "#b71c1c", 2, "7 4", "exclude: motion here is ignored", "exclude"},
        {"#9e9e9e", 0.15, "#616161", 1, "", "unchanged", "unchanged"},
        {"#2e7d32", 0.35, "#1b5e20", 3, "", "added", "added"},
        {"hatch-removed", 1, "#c62828", 2.5, "9 5", "removed", "removed"},
        {"#1565c0", 0.3, "#0d47a1", 3, "", "moved (dotted: where it was)", "moved"},
        {"#ef6c00", 0.3, "#e65100", 3, "", "resized (dotted: as it was)", "resized"},
        {"#6a1b9a", 0.2, "#6a1b9a", 2, "12 3 2 3", "other settings changed", "changed"},
    };
    return styles[int(look)];
}

using Kestrune::Configuration;
using Kestrune::ConfigurationObject;

// One window to draw. The pictures fill this with brace lists in field order, so a reordered or
// inserted field has to be followed there. panelLines uses links without a null test, so it must
// be set, and the WindowLinks it points to must live until draw returns.
struct Drawn {
    ConfigurationObject window;
    int place = 0;                      // among the windows of its file: "#3" of a file of the first format
    const WindowLinks *links = nullptr; // where its events are
    Look look = Look::Include;
    // A null object means that there is nothing to compare with: no dotted outline, no "was" line
    // and no "was" in the title.
    ConfigurationObject before; // moved or resized: as it was
};

// Lengths are in the units of the viewBox. A full picture is 16 + 640 + 24 + 360 + 16 = 1056 wide,
// a thumbnail 240 + 2 * 16 = 272.
constexpr double Margin = 16;
constexpr double PanelGap = 24;
constexpr double PanelWidth = 360;
constexpr double LineHeight = 18;
// Text beside the frames starts 34 units in, which leaves 326 of PanelWidth for 56 characters,
// about 5.8 units each at font size 12. SVG text does not wrap, so a change of the font size or
// the panel's width should be checked against this.
constexpr int LineLength = 56; // characters of one line beside the frames

QString number(double value)
{
    return QString::number(qRound(value * 10) / 10.0);
}

// The ellipsis counts towards the length: of 60 characters with the limit 56, the first 55 stay
// and the sign makes the 56th. Text of exactly 56 characters is left as it is.
QString shortened(const QString &text, int length = LineLength)
{
    return text.size() <= length ? text : text.left(length - 1) + QChar(0x2026);
}

// Gives left, top, right and bottom in the file's own coordinates of 0 to 9999, not in those of
// the picture, so that the numbers can be compared with the configuration.
QString edges(const WindowShape &shape)
{
    return QStringLiteral("%1,%2 to %3,%4")
        .arg(number(shape.bounds.left()), number(shape.bounds.top()), number(shape.bounds.right()),
             number(shape.bounds.bottom()));
}

// "Gate (M10)"; a window of format 1 has no token: "Gate", or "#2" without a name.
QString windowLabel(const ConfigurationObject &window, int place)
{
    const QString token = shownToken(window, place);
    if (window.name().isEmpty())
        return visibleText(token);
    // Group settings are let past this test even without a token, so they come out with what
    // shownToken gives for them in brackets behind the name.
    if (window.token().isEmpty() && !window.isGroupSettings())
        return visibleText(window.name());
    return QStringLiteral("%1 (%2)").arg(visibleText(window.name()), visibleText(token));
}

// The text of a window's tooltip: kind and label on the first line, then one "name=value" line per
// parameter, sorted by name because QMap keeps its keys in order. Whether a value is masked
// depends on its parameter's name, so the name still shows and the value reads ****.
QString parameterList(const ConfigurationObject &object, int place)
{
    QString text = QStringLiteral("%1 %2").arg(ConfigurationObject::kindName(object.kind()), windowLabel(object, place));
    const QMap<QString, QString> parameters = object.parameters();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        text += QStringLiteral("\n%1=%2").arg(visibleText(it.key()),
                                              isSecretName(it.key()) ? QStringLiteral("****") : visibleText(it.value()));
    return text;
}

// Writes one picture as a stream, so an element's attributes must follow its start at once, before
// any child or text. Several helpers rely on this: outline leaves its element open for the
// attributes that the caller adds. An object serves for one draw, which ends the document, and it
// keeps a reference to the options, which must outlive it.
class Painter
{
public:
    Painter(const PictureOptions &options, QString *output) : m_options(options), m_xml(output)
    {
        m_xml.setAutoFormatting(true);
        m_xml.setAutoFormattingIndent(1);
    }

    // Sizes are worked out first, because the svg element carries them as attributes and nothing
    // can be added to it once its content has begun. The windows come from the caller's list;
    // frames supplies the image sources alone.
    void draw(const Configuration &frames, const QList<Drawn> &windows, const QList<Look> &legend, const QString &title)
    {
        const double frameWidth = m_options.thumbnail ? 240 : 640;
        // The frames: one per image source, or one of 16:9 for a file without any.
        QList<ConfigurationObject> sources = frames.objects(Kestrune::Kind::Image);
        // A null object stands in for the missing source, so that the windows still get a frame to
        // be drawn in. The loop below tests isNull to give it another label and no token.
        if (sources.isEmpty())
            sources.append(ConfigurationObject());
        if (m_options.thumbnail)
            sources = sources.mid(0, 1);
        // This sum must keep step with the drawing loop below: 22 for the label line except in a
        // thumbnail, then the frame and a margin. One 16:9 source gives 16 + 22 + 360 + 16 = 414.
        // If the two drift apart, the last frame is cut off or space is left below it.
        double framesHeight = Margin;
        for (const ConfigurationObject &source : std::as_const(sources))
            framesHeight += (m_options.thumbnail ? 0 : 22) + frameWidth / aspectRatio(source) + Margin;
        const QStringList panel = m_options.thumbnail ? QStringList() : panelLines(windows, legend);
        // One line more than the panel has leaves room under the last baseline. Six lines give 16
        // + 7 * 18 = 142, while their baselines run from 29 to 119.
        const double panelHeight = Margin + (panel.size() + 1) * LineHeight;
        const double width = m_options.thumbnail ? frameWidth + 2 * Margin
                                                 : Margin + frameWidth + PanelGap + PanelWidth + Margin;
        const double height = qMax(framesHeight, panelHeight);

        // No writeStartDocument comes before this, so the text has no XML declaration and can also
        // be placed inside an HTML page.
        m_xml.writeStartElement(QStringLiteral("svg"));
        m_xml.writeDefaultNamespace(QStringLiteral("http://www.w3.org/2000/svg"));
        m_xml.writeNamespace(QStringLiteral("http://www.w3.org/1999/xlink"), QStringLiteral("xlink"));
        m_xml.writeAttribute(QStringLiteral("class"), m_options.thumbnail ? QStringLiteral("kestrune-windows thumbnail")
                                                                           : QStringLiteral("kestrune-windows"));
        m_xml.writeAttribute(QStringLiteral("width"), number(width));
        m_xml.writeAttribute(QStringLiteral("height"), number(height));
        // The viewBox repeats the size in plain units, so a page that overrides width and height
        // scales the whole drawing instead of cropping it.
        m_xml.writeAttribute(QStringLiteral("viewBox"), QStringLiteral("0 0 %1 %2").arg(number(width), number(height)));
        m_xml.writeAttribute(QStringLiteral("font-family"), QStringLiteral("DejaVu Sans, Verdana, sans-serif"));
        m_xml.writeAttribute(QStringLiteral("font-size"), QStringLiteral("12"));
        m_xml.writeTextElement(QStringLiteral("title"), visibleText(title));
        // A halo keeps a label readable over any window or snapshot; said once, not per label.
        if (!m_options.thumbnail)
            m_xml.writeTextElement(QStringLiteral("style"),
                                   QStringLiteral("text { fill: #212121; stroke: #ffffff; stroke-width: 3px; paint-order: stroke; }"));
        // The legend's swatches use the patterns too, so its looks count even if no window has
        // them. A thumbnail has no legend and needs just the looks of its windows.
        QList<Look> looks = m_options.thumbnail ? QList<Look>() : legend;
        for (const Drawn &drawn : windows)
            looks.append(drawn.look);
        writeDefinitions(looks);
        // An svg has no background of its own. Without this white sheet a dark page would show
        // through between the frames and behind the panel.
        m_xml.writeEmptyElement(QStringLiteral("rect"));
        m_xml.writeAttribute(QStringLiteral("width"), number(width));
        m_xml.writeAttribute(QStringLiteral("height"), number(height));
        m_xml.writeAttribute(QStringLiteral("fill"), QStringLiteral("#ffffff"));

        double y = Margin;
        for (int place = 0; place < sources.size(); ++place) {
            const ConfigurationObject &source = sources.at(place);
            const double frameHeight = frameWidth / aspectRatio(source);
            m_xml.writeStartElement(QStringLiteral("g"));
            m_xml.writeAttribute(QStringLiteral("class"), QStringLiteral("source"));
            if (!source.isNull())
                m_xml.writeAttribute(QStringLiteral("data-token"), visibleText(shownToken(source, place)));
            if (!m_options.thumbnail) {
                QString label = !source.isNull() ? QStringLiteral("Image %1").arg(windowLabel(source, place))
                                                 : QStringLiteral("The camera's view (the file holds no image source)");
                if (!source.isNull()) {
                    // The longer parameter name wins when both are present. The plain one is asked
                    // for otherwise, and an empty answer leads to the "resolution unknown" label.
                    const QString resolution = source.hasParameter(QStringLiteral("Appearance.Resolution"))
                        ? source.parameter(QStringLiteral("Appearance.Resolution"))
                        : source.parameter(QStringLiteral("Resolution"));
                    label += resolution.isEmpty() ? QStringLiteral(", resolution unknown (drawn 16:9)")
                                                  : QStringLiteral(", ") + visibleText(resolution);
                }
                text(Margin, y + 14, shortened(label, 90), true);
                y += 22;
            }
            // The same windows go into each source's frame. Their coordinates are relative to the
            // view, so drawFrame can scale them to a frame of any height.
            drawFrame(QRectF(Margin, y, frameWidth, frameHeight), windows);
            m_xml.writeEndElement();
            y += frameHeight + Margin;
        }
        if (!m_options.thumbnail) {
            const double x = Margin + frameWidth + PanelGap;
            m_xml.writeStartElement(QStringLiteral("g"));
            m_xml.writeAttribute(QStringLiteral("class"), QStringLiteral("legend"));
            double lineY = Margin + 13;
            for (const QString &line : panel) {
                drawPanelLine(x, lineY, line);
                lineY += LineHeight;
            }
            m_xml.writeEndElement();
        }
        m_xml.writeEndElement();
        m_xml.writeEndDocument();
    }

private:
    // Ids are shared by a whole HTML page, so two pictures on one page need different prefixes, or
    // url(#...) in one could find the pattern of the other. Definition and use both go through
    // here and thus agree.
    QString id(const char *name) const { return m_options.idPrefix + QLatin1Char('-') + QLatin1String(name); }

    // The patterns of the looks drawn: the others would only make the file larger.
    void writeDefinitions(const QList<Look> &looks)
    {
        const bool exclude = looks.contains(Look::Exclude);
        const bool removed = looks.contains(Look::Removed);
        if (!exclude && !removed)
            return;
        m_xml.writeStartElement(QStringLiteral("defs"));
        // The tile of 8 by 8 holds a faint ground and one line along its left edge, or with cross
        // a second one along its top edge. Turned by 45 degrees this gives slanted stripes for
        // excluded windows and a lattice for removed ones, which differ without colour. The names
        // must match the fills in styleOf.
        const auto hatch = [this](const char *name, const char *colour, bool cross) {
            m_xml.writeStartElement(QStringLiteral("pattern"));
            m_xml.writeAttribute(QStringLiteral("id"), id(name));
            m_xml.writeAttribute(QStringLiteral("width"), QStringLiteral("8"));
            m_xml.writeAttribute(QStringLiteral("height"), QStringLiteral("8"));
            m_xml.writeAttribute(QStringLiteral("patternUnits"), QStringLiteral("userSpaceOnUse"));
            m_xml.writeAttribute(QStringLiteral("patternTransform"), QStringLiteral("rotate(45)"));
            m_xml.writeEmptyElement(QStringLiteral("rect"));
            m_xml.writeAttribute(QStringLiteral("width"), QStringLiteral("8"));
            m_xml.writeAttribute(QStringLiteral("height"), QStringLiteral("8"));
            m_xml.writeAttribute(QStringLiteral("fill"), QLatin1String(colour));
            m_xml.writeAttribute(QStringLiteral("fill-opacity"), QStringLiteral("0.1"));
            for (int i = 0; i < (cross ? 2 : 1); ++i) {
                m_xml.writeEmptyElement(QStringLiteral("line"));
                m_xml.writeAttribute(QStringLiteral("x1"), QStringLiteral("0"));
                m_xml.writeAttribute(QStringLiteral("y1"), QStringLiteral("0"));
                m_xml.writeAttribute(QStringLiteral("x2"), i == 0 ? QStringLiteral("0") : QStringLiteral("8"));
                m_xml.writeAttribute(QStringLiteral("y2"), i == 0 ? QStringLiteral("8") : QStringLiteral("0"));
                m_xml.writeAttribute(QStringLiteral("stroke"), QLatin1String(colour));
                m_xml.writeAttribute(QStringLiteral("stroke-width"), QStringLiteral("2.5"));
                m_xml.writeAttribute(QStringLiteral("stroke-opacity"), QStringLiteral("0.55"));
            }
            m_xml.writeEndElement();
        };
        if (exclude)
            hatch("hatch-exclude", "#b71c1c", false);
        if (removed)
            hatch("hatch-removed", "#c62828", true);
        m_xml.writeEndElement();
    }

    // Adds to the element written last, so it must be called before anything else is written. The
    // ghost form is for a window's earlier place: it keeps the look's line colour, but has no fill
    // and a thin dotted line, so that it does not hide what lies under it.
    void applyStyle(const Style &style, bool ghost = false)
    {
        const QString fill = QLatin1String(style.fill);
        if (ghost) {
            m_xml.writeAttribute(QStringLiteral("fill"), QStringLiteral("none"));
        } else if (fill.startsWith(QLatin1Char('#'))) {
            m_xml.writeAttribute(QStringLiteral("fill"), fill);
            m_xml.writeAttribute(QStringLiteral("fill-opacity"), number(style.fillOpacity));
        } else {
            m_xml.writeAttribute(QStringLiteral("fill"), QStringLiteral("url(#%1)").arg(id(style.fill)));
        }
        m_xml.writeAttribute(QStringLiteral("stroke"), QLatin1String(style.stroke));
        m_xml.writeAttribute(QStringLiteral("stroke-width"), number(ghost ? 1.5 : style.strokeWidth));
        const QString dash = ghost ? QStringLiteral("2 3") : QLatin1String(style.dash);
        if (!dash.isEmpty())
            m_xml.writeAttribute(QStringLiteral("stroke-dasharray"), dash);
    }

    // The window's outline in @p frame: a polygon where the file gives its points.
    void outline(const WindowShape &shape, const QRectF &frame)
    {
        // Maps the file's 0 to 9999 onto the frame, with 0 at the left and top edges. In a frame
        // 640 wide that starts at 16, x = 2500 lands at 16 + 2500 / 9999 * 640, about 176, and
        // 9999 falls on the right edge at 656.
        const auto at = [&frame](const QPointF &point) {
            return QPointF(frame.left() + point.x() / 9999 * frame.width(), frame.top() + point.y() / 9999 * frame.height());
        };
        if (!shape.polygon.isEmpty()) {
            QStringList points;
            for (const QPointF &point : shape.polygon) {
                const QPointF p = at(point);
                points.append(number(p.x()) + QLatin1Char(',') + number(p.y()));
            }
            m_xml.writeEmptyElement(QStringLiteral("polygon"));
            m_xml.writeAttribute(QStringLiteral("points"), points.join(QLatin1Char(' ')));
            // Both ways out leave an empty element whose tag is still open, a polygon here and a
            // rect below, so the caller can add the class and the style to either.
            return;
        }
        const QPointF topLeft = at(shape.bounds.topLeft());
        const QPointF bottomRight = at(shape.bounds.bottomRight());
        m_xml.writeEmptyElement(QStringLiteral("rect"));
        m_xml.writeAttribute(QStringLiteral("x"), number(topLeft.x()));
        m_xml.writeAttribute(QStringLiteral("y"), number(topLeft.y()));
        // At least one unit wide and high: a window without extent still shows, and a negative
        // size, which SVG does not allow, cannot be written.
        m_xml.writeAttribute(QStringLiteral("width"), number(qMax(1.0, bottomRight.x() - topLeft.x())));
        m_xml.writeAttribute(QStringLiteral("height"), number(qMax(1.0, bottomRight.y() - topLeft.y())));
    }

    // Draws in layers, as later elements cover earlier ones in SVG: grey ground, snapshot, grid,
    // then the windows in list order. A window without a valid shape is left out here, and the
    // panel says so in words.
    void drawFrame(const QRectF &frame, const QList<Drawn> &windows)
    {
        m_xml.writeEmptyElement(QStringLiteral("rect"));
        m_xml.writeAttribute(QStringLiteral("class"), QStringLiteral("frame"));
        m_xml.writeAttribute(QStringLiteral("x"), number(frame.x()));
        m_xml.writeAttribute(QStringLiteral("y"), number(frame.y()));
        m_xml.writeAttribute(QStringLiteral("width"), number(frame.width()));
        m_xml.writeAttribute(QStringLiteral("height"), number(frame.height()));
        m_xml.writeAttribute(QStringLiteral("fill"), QStringLiteral("#eceff1"));
        if (!m_options.background.isEmpty()) {
            m_xml.writeEmptyElement(QStringLiteral("image"));
            m_xml.writeAttribute(QStringLiteral("class"), QStringLiteral("background"));
            m_xml.writeAttribute(QStringLiteral("x"), number(frame.x()));
            m_xml.writeAttribute(QStringLiteral("y"), number(frame.y()));
            m_xml.writeAttribute(QStringLiteral("width"), number(frame.width()));
            m_xml.writeAttribute(QStringLiteral("height"), number(frame.height()));
            // Stretches the snapshot to the frame whatever its own proportions are. If it kept
            // them, there would be bars at the sides and the windows would no longer lie over the
            // right parts of the image.
            m_xml.writeAttribute(QStringLiteral("preserveAspectRatio"), QStringLiteral("none"));
            const QString data = QStringLiteral("data:%1;base64,%2")
                                     .arg(m_options.backgroundType, QString::fromLatin1(m_options.background.toBase64()));
            // The image is given under both names of the attribute, as SVG 2 reads the plain href
            // and older viewers know only the one in the xlink namespace. The encoded data is
            // therefore written twice for each frame.
            m_xml.writeAttribute(QStringLiteral("href"), data);
            m_xml.writeAttribute(QStringLiteral("http://www.w3.org/1999/xlink"), QStringLiteral("href"), data);
        }
        // Quarter lines, to read a place off the picture: one path for all six.
        QString grid;
        for (int i = 1; i < 4; ++i) {
            const double x = frame.left() + frame.width() * i / 4;
            const double y = frame.top() + frame.height() * i / 4;
            // Each round adds an upright and a level line. For a frame of 640 by 360 at 16,38 the
            // first round gives "M176 38V398M16 128H656".
            grid += QStringLiteral("M%1 %2V%3M%4 %5H%6")
                        .arg(number(x), number(frame.top()), number(frame.bottom()), number(frame.left()), number(y),
                             number(frame.right()));
        }
        m_xml.writeEmptyElement(QStringLiteral("path"));
        m_xml.writeAttribute(QStringLiteral("class"), QStringLiteral("grid"));
        m_xml.writeAttribute(QStringLiteral("d"), grid);
        m_xml.writeAttribute(QStringLiteral("fill"), QStringLiteral("none"));
        m_xml.writeAttribute(QStringLiteral("stroke"), QStringLiteral("#b0bec5"));
        m_xml.writeAttribute(QStringLiteral("stroke-width"), QStringLiteral("0.5"));
        for (const Drawn &drawn : windows) {
            const WindowShape shape = windowShape(drawn.window);
            if (!shape.valid)
                continue;
            const Style &style = styleOf(drawn.look);
            // The group holds the title, the old outline and the new one, so the tooltip appears
            // over either outline.
            m_xml.writeStartElement(QStringLiteral("g"));
            m_xml.writeAttribute(QStringLiteral("class"), QStringLiteral("window %1").arg(QLatin1String(style.word)));
            m_xml.writeAttribute(QStringLiteral("data-token"), visibleText(shownToken(drawn.window, drawn.place)));
            // A thumbnail is shown as an image, where no title is ever seen; it links the picture that has them.
            if (!m_options.thumbnail) {
                QString title = parameterList(drawn.window, drawn.place);
                if (!drawn.before.isNull())
                    title = QStringLiteral("%1, was %2\n%3").arg(QLatin1String(style.word), edges(windowShape(drawn.before)), title);
                m_xml.writeTextElement(QStringLiteral("title"), title);
            }
            // The old outline goes first, so that the window's present place is drawn over it
            // where the two overlap.
            if (!drawn.before.isNull()) {
                const WindowShape was = windowShape(drawn.before);
                if (was.valid) {
                    outline(was, frame);
                    m_xml.writeAttribute(QStringLiteral("class"), QStringLiteral("was"));
                    applyStyle(style, true);
                }
            }
            outline(shape, frame);
            applyStyle(style);
            if (!m_options.thumbnail) {
                QString label = shownTitle(drawn.window, drawn.place);
                // The three plain looks add no word: the legend explains them, and a note on each
                // unchanged window would crowd the frame.
                if (drawn.look != Look::Include && drawn.look != Look::Exclude && drawn.look != Look::Unchanged)
                    label += QStringLiteral(" (%1)").arg(QLatin1String(style.word));
                // The label sits inside the window's top left corner. The 14 is the distance down
                // to the baseline, since y in SVG text is the baseline and not the top of the
                // letters.
                const double x = frame.left() + shape.bounds.left() / 9999 * frame.width() + 4;
                const double y = frame.top() + shape.bounds.top() / 9999 * frame.height() + 14;
                text(x, y, shortened(visibleText(label), 40), true);
            }
            m_xml.writeEndElement();
        }
    }

    // A line beside the frames; "\x01N" first draws the swatch of look N.
    void drawPanelLine(double x, double y, const QString &line)
    {
        QString shown = line;
        bool heading = false;
        if (shown.startsWith(QChar(1))) {
            const Style &style = styleOf(Look(shown.at(1).unicode() - '0'));
            m_xml.writeEmptyElement(QStringLiteral("rect"));
            m_xml.writeAttribute(QStringLiteral("class"), QStringLiteral("swatch"));
            m_xml.writeAttribute(QStringLiteral("x"), number(x));
            m_xml.writeAttribute(QStringLiteral("y"), number(y - 11));
            m_xml.writeAttribute(QStringLiteral("width"), QStringLiteral("26"));
            m_xml.writeAttribute(QStringLiteral("height"), QStringLiteral("13"));
            applyStyle(style);
            shown = shown.mid(2);
            x += 34;
        } else if (shown.startsWith(QChar(2))) {
            heading = true;
            shown = shown.mid(1);
        } else {
            x += 34;
        }
        text(x, y, shown, heading);
    }

    // The writer escapes <, > and &, so names from a configuration may hold them. y is the
    // baseline of the text.
    void text(double x, double y, const QString &content, bool bold)
    {
        m_xml.writeStartElement(QStringLiteral("text"));
        m_xml.writeAttribute(QStringLiteral("x"), number(x));
        m_xml.writeAttribute(QStringLiteral("y"), number(y));
        if (bold)
            m_xml.writeAttribute(QStringLiteral("font-weight"), QStringLiteral("bold"));
        m_xml.writeCharacters(content);
        m_xml.writeEndElement();
    }

    // Builds the text beside the frames as a flat list, so that draw can count the lines for the
    // height before it writes them. Marks at the start of a line tell drawPanelLine how to show
    // it. Text from the configuration always follows a mark or fixed words, so it cannot be taken
    // for a mark.
    QStringList panelLines(const QList<Drawn> &windows, const QList<Look> &legend) const
    {
        QStringList lines;
        lines.append(QChar(2) + QStringLiteral("Legend"));
        // The look is passed as a single digit, so Look::Removed becomes "4". This works for
        // values up to 9; a longer enum would need another coding.
        for (Look look : legend)
            lines.append(QChar(1) + QString(QChar('0' + int(look))) + QLatin1String(styleOf(look).legend));
        lines.append(QString());
        lines.append(QChar(2) + QStringLiteral("Motion windows (%1)").arg(windows.size()));
        if (windows.isEmpty())
            lines.append(QStringLiteral("none"));
        for (const Drawn &drawn : windows) {
            const WindowShape shape = windowShape(drawn.window);
            QString head = QStringLiteral("%1: %2").arg(windowLabel(drawn.window, drawn.place), QLatin1String(styleOf(drawn.look).word));
            // For the looks of a comparison the word tells the change, so whether the window
            // includes or excludes is added behind it.
            if (drawn.look != Look::Include && drawn.look != Look::Exclude)
                head += shape.exclude ? QStringLiteral(", exclude") : QStringLiteral(", include");
            // Shortened before the mark is put in front, so the two mark characters do not count
            // towards the 56 and cannot be cut off.
            lines.append(QChar(1) + QString(QChar('0' + int(drawn.look))) + shortened(head));
            lines.append(shape.valid ? QStringLiteral("from %1").arg(edges(shape))
                                     : QStringLiteral("no place in the file: not drawn"));
            if (!drawn.before.isNull()) {
                const WindowShape was = windowShape(drawn.before);
                if (was.valid)
                    lines.append(QStringLiteral("was %1").arg(edges(was)));
            }
            // What motion in the window sets off.
            for (const ConfigurationObject &event : drawn.links->eventsOf(drawn.window)) {
                lines.append(shortened(QStringLiteral("triggers event %1").arg(windowLabel(event, 0))));
                for (const ConfigurationObject &action : drawn.links->actionsOf(event)) {
                    QString line = QStringLiteral("  action %1").arg(visibleText(shownTitle(action, 0)));
                    if (action.hasParameter(QStringLiteral("Server")))
                        line += QStringLiteral(" to %1").arg(visibleText(drawn.links->referredTitle(action, QStringLiteral("Server"))));
                    lines.append(shortened(line));
                }
            }
        }
        return lines;
    }

    const PictureOptions &m_options;
    QXmlStreamWriter m_xml;
};

// Returns what follows the last dot, "M10" for "A.B.M10", or the whole text if it has no dot.
// differencePicture looks up windows by the result as their token.
QString lastComponent(const QString &path)
{
    return path.section(QLatin1Char('.'), -1);
}

} // namespace

QString windowsPicture(const Configuration &configuration, const QString &name, const PictureOptions &options)
{
    const WindowLinks links(configuration);
    QList<Drawn> windows;
    bool include = false;
    bool exclude = false;
    const QList<ConfigurationObject> all = configuration.objects(Kestrune::Kind::Motion);
    for (int place = 0; place < all.size(); ++place) {
        const bool excluded = windowShape(all.at(place)).exclude;
        // The place is the index in the list of all motion objects, counted from 0, which lets
        // windows without a token be told apart.
        windows.append({all.at(place), place, &links, excluded ? Look::Exclude : Look::Include, ConfigurationObject()});
        (excluded ? exclude : include) = true;
    }
    QList<Look> legend;
    // The legend lists the kinds that occur, or both if there are no windows at all. With only
    // excluding windows the first test fails and the second holds, so just "exclude" is listed.
    if (include || !exclude)
        legend.append(Look::Include);
    if (exclude || !include)
        legend.append(Look::Exclude);
    QString svg;
    Painter(options, &svg).draw(configuration, windows, legend, QStringLiteral("Motion windows of %1").arg(QFileInfo(name).fileName()));
    // The writer's automatic formatting puts line breaks around the document. Trimming them leaves
    // a text that starts with the svg element and ends with exactly one newline.
    return svg.trimmed() + QLatin1Char('\n');
}

// Takes the differences already found and gives each motion window one look. Windows of after are
// drawn in that file's order, and removed ones follow, so they lie on top. Pairing rests on
// tokens, so after must have them: windows with an empty token would share one entry in changed.
QString differencePicture(const Configuration &before, const QString &beforeName, const Configuration &after,
                          const QString &afterName, const QList<Kestrune::ObjectDifference> &differences,
                          const PictureOptions &options)
{
    const WindowLinks beforeLinks(before);
    const WindowLinks afterLinks(after);
    QList<Drawn> windows;
    QList<Drawn> removed;
    QHash<QString, Drawn> changed; // by the token in after
    for (const Kestrune::ObjectDifference &difference : differences) {
        if (difference.kind() != QLatin1String("Motion"))
            continue;
        // Each side is looked up in its own configuration. A difference whose object is not found
        // on a side it needs matches none of the branches below and is passed over.
        const ConfigurationObject was = before.object(Kestrune::Kind::Motion, lastComponent(difference.beforePath()));
        const ConfigurationObject now = after.object(Kestrune::Kind::Motion, lastComponent(difference.afterPath()));
        if (difference.change() == Kestrune::ObjectDifference::Removed && !was.isNull()) {
            removed.append({was, 0, &beforeLinks, Look::Removed, ConfigurationObject()});
        } else if (difference.change() == Kestrune::ObjectDifference::Added && !now.isNull()) {
            // Events and actions are taken from the configuration the window belongs to: after
            // here, before for a removed window, whose links after may no longer hold.
            changed.insert(now.token(), {now, 0, &afterLinks, Look::Added, ConfigurationObject()});
        } else if (!now.isNull() && !was.isNull()) {
            const WindowShape a = windowShape(was);
            const WindowShape b = windowShape(now);
            Look look = Look::Changed;
            if (a.valid != b.valid || a.bounds != b.bounds || a.polygon != b.polygon)
                look = qFuzzyCompare(a.bounds.width() + 1, b.bounds.width() + 1)
                        && qFuzzyCompare(a.bounds.height() + 1, b.bounds.height() + 1) && a.polygon.size() == b.polygon.size()
                    ? Look::Moved
                    : Look::Resized;
            // The earlier window is kept only if its place changed. For other settings both
            // outlines would coincide.
            changed.insert(now.token(), {now, 0, &afterLinks, look, look == Look::Changed ? ConfigurationObject() : was});
        }
    }
    // Windows without an entry in changed had no difference reported and are drawn as unchanged.
    for (const ConfigurationObject &window : after.objects(Kestrune::Kind::Motion))
        windows.append(changed.value(window.token(), Drawn {window, 0, &afterLinks, Look::Unchanged, ConfigurationObject()}));
    windows += removed;
    QList<Look> legend;
    for (Look look : {Look::Unchanged, Look::Added, Look::Removed, Look::Moved, Look::Resized, Look::Changed})
        legend.append(look);
    QString svg;
    Painter(options, &svg)
        .draw(after, windows, legend,
              QStringLiteral("Motion windows from %1 to %2").arg(QFileInfo(beforeName).fileName(), QFileInfo(afterName).fileName()));
    return svg.trimmed() + QLatin1Char('\n');
}

// Lets a caller find out, without drawing anything, whether a difference picture would show a
// change.
bool windowsDiffer(const QList<Kestrune::ObjectDifference> &differences)
{
    for (const Kestrune::ObjectDifference &difference : differences) {
        if (difference.kind() == QLatin1String("Motion"))
            return true;
    }
    return false;
}

// Fills background and backgroundType on success and leaves both alone on failure, when error is
// set instead. An empty file matches no signature and ends in the last error.
bool readBackground(const QString &path, PictureOptions *options, QString *error)
{
    // Embedded whole in the picture: a snapshot, not a film.
    constexpr qint64 MaximumSize = 16 * 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--background %1: %2").arg(printable(path), file.errorString());
        return false;
    }
    // Asking for one byte over the limit shows that a file is too large without loading the rest
    // of it. Exactly 16 MiB still passes.
    const QByteArray data = file.read(MaximumSize + 1);
    if (data.size() > MaximumSize) {
        *error = QStringLiteral("--background %1: larger than 16 MiB").arg(printable(path));
        return false;
    }
    // By its first bytes, whatever the file is called.
    static const QList<QPair<QByteArray, QString>> signatures = {
        {QByteArray("\x89PNG\r\n\x1a\n"), QStringLiteral("image/png")},
        {QByteArray("\xff\xd8\xff"), QStringLiteral("image/jpeg")},
        {QByteArray("GIF87a"), QStringLiteral("image/gif")},
        {QByteArray("GIF89a"), QStringLiteral("image/gif")},
    };
    for (const auto &signature : signatures) {
        if (data.startsWith(signature.first)) {
            options->background = data;
            options->backgroundType = signature.second;
            return true;
        }
    }
    // WebP is a RIFF container: "RIFF", four bytes of length, then "WEBP" from byte 8. As the
    // length varies, a fixed prefix in the list above cannot match it.
    if (data.size() > 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") {
        options->background = data;
        options->backgroundType = QStringLiteral("image/webp");
        return true;
    }
    *error = QStringLiteral("--background %1: not a PNG, JPEG, GIF or WebP image").arg(printable(path));
    return false;
}

// Reads and checks the local input first, so that a bad file or background ends the command before
// a camera is contacted. Needs at least one positional argument, since first() may not be called
// on an empty list.
int svgShowCommand(Options &options)
{
    const QString file = options.positional.first();
    // With -o FILE the two do not meet: the picture goes to the file and standard output stays
    // free for the JSON.
    if (options.output == QLatin1String("-") || options.output.isEmpty()) {
        if (options.json) {
            printError(QStringLiteral("the picture and --json both go to standard output; give -o a FILE"));
            return ExitBadInput;
        }
    }
    QString error;
    Configuration after;
    if (!loadShown(file, &after, &error)) {
        printError(error);
        return ExitBadInput;
    }
    PictureOptions picture;
    if (!options.background.isEmpty() && !readBackground(options.background, &picture, &error)) {
        printError(error);
        return ExitBadInput;
    }
    report().setFile(file);

    QString svg;
    if (options.against.isEmpty() && options.camera.isEmpty()) {
        svg = windowsPicture(after, file, picture);
    } else {
        if (after.format() != Configuration::FileFormat::Faithful) {
            printError(QStringLiteral("%1: a difference needs files of format 2; format 1 keeps no tokens to pair "
                                      "the windows by")
                           .arg(printable(file)));
            return ExitBadInput;
        }
        QList<Kestrune::ObjectDifference> differences;
        Configuration before;
        QString beforeName = options.against;
        // A file to compare with takes precedence if a camera is given as well. In both cases the
        // file shown is the after side, so "added" means present in it and absent from the other.
        if (!options.against.isEmpty()) {
            if (!loadShown(options.against, &before, &error)) {
                printError(error);
                return ExitBadInput;
            }
            if (!Kestrune::Kestrune::compareFiles(options.against, file, &differences, &error)) {
                printError(printable(error));
                return ExitBadInput;
            }
        } else {
            if (!loadPassword(options))
                return ExitBadInput;
            CameraRun camera(options);
            if (const int status = camera.setUp(); status != ExitOk)
                return status;
            Kestrune::CompareJob *compare = camera.camera().compare(after);
            camera.run(compare);
            if (compare->error() != Kestrune::Error::NoError || camera.interrupted()) {
                camera.reportFailures();
                printError(camera.failureCount() == 0 ? QStringLiteral("capture cancelled") : readWholeError(camera.failures()));
                // A cancelled run can leave the status at ExitOk, so that case is turned into a
                // failure. Otherwise a script would take the missing picture for a success.
                return camera.status() == ExitOk ? ExitBadInput : camera.status();
            }
            // The results are copied into variables of the outer block, because camera ends with
            // this one and the picture is drawn after it.
            differences = compare->differences();
            before = compare->camera();
            beforeName = QStringLiteral("camera %1").arg(options.camera);
        }
        svg = differencePicture(before, beforeName, after, file, differences, picture);
    }

    // UTF-8 is what XML readers assume without a declaration, and the picture has none.
    const QByteArray data = svg.toUtf8();
    if (options.output.isEmpty() || options.output == QLatin1String("-")) {
        // fflush is checked too, because a short text may sit in the buffer after fwrite reports
        // success, and a full disk then shows only when it is flushed.
        if (fwrite(data.constData(), 1, size_t(data.size()), stdout) != size_t(data.size()) || fflush(stdout) != 0) {
            printError(QStringLiteral("standard output cannot be written"));
            return ExitBadInput;
        }
        return ExitOk;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure in any of
    // the three steps leaves an existing picture as it was. The steps are joined by ||, so commit
    // is not reached after a short write.
    QSaveFile output(options.output);
    if (!output.open(QIODevice::WriteOnly) || output.write(data) != data.size() || !output.commit()) {
        printError(QStringLiteral("%1: cannot be written: %2").arg(printable(options.output), output.errorString()));
        return ExitBadInput;
    }
    printNote(options, QStringLiteral("picture of %1 saved to %2").arg(printable(file), printable(options.output)));
    return ExitOk;
}

} // namespace KestruneCli
