#ifndef KESTRUNE_CLI_SHOWNOBJECTS_H
#define KESTRUNE_CLI_SHOWNOBJECTS_H

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <Kestrune/configuration.h>

namespace KestruneCli {

// Where a motion window lies, in the camera's 0..9999 frame.
struct WindowShape {
    bool valid = false;
    QRectF bounds;
    QList<QPointF> polygon; // empty for a rectangle
    bool exclude = false;
};

// Reads @p path, of either format, after the library's loader accepted it; false with the
// reason in @p error (as that loader says it).
bool loadShown(const QString &path, Kestrune::Configuration *configuration, QString *error);

// How the pictures and the report name an object: its token, "#1", "#2", ... by its place
// among its kind in a file of the first format, which keeps none, and "(settings of the
// group)" for the settings of a group.
QString shownToken(const Kestrune::ConfigurationObject &object, int place);
// The name, or the shown token of an object without one.
QString shownTitle(const Kestrune::ConfigurationObject &object, int place);

// What the pictures tell of windows, read once for all of them: which events each window
// triggers, what each event does and to whom. Every look-up is hashed; only tokens are
// kept, the objects are found again as they are asked for.
class WindowLinks
{
public:
    // Without @p events, only the actions of each event are kept: eventsOf() finds none.
    explicit WindowLinks(const Kestrune::Configuration &configuration, bool events = true);

    // The events whose Window refers to @p window, in file order.
    QList<Kestrune::ConfigurationObject> eventsOf(const Kestrune::ConfigurationObject &window) const;
    // An event's actions, in file order.
    QList<Kestrune::ConfigurationObject> actionsOf(const Kestrune::ConfigurationObject &event) const;
    // The name of what a reference points to ("Recorder"), or the value as it stands.
    QString referredTitle(const Kestrune::ConfigurationObject &object, const QString &parameter) const;

private:
    const Kestrune::Configuration &m_configuration;
    QHash<QString, QStringList> m_events;  // by window token, in file order
    QHash<QString, QStringList> m_actions; // by event token, in file order
};

WindowShape windowShape(const Kestrune::ConfigurationObject &window);

// An image source's width / height from its resolution, or 16:9.
double aspectRatio(const Kestrune::ConfigurationObject &image);

// Text as written, but characters a terminal or markup cannot carry shown as \xNN.
QString visibleText(const QString &text);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_SHOWNOBJECTS_H
