#ifndef KESTRUNE_CLI_CONFIGVIEW_H
#define KESTRUNE_CLI_CONFIGVIEW_H

#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace KestruneCli {

// One object of a configuration file, as the pictures and the report read it.
struct ConfigObject {
    QString kind;  // the element name: "Image", "Motion", "EventServer", "Event", "Action"
    QString token; // "M10"; in a file of format 1, which keeps none, "#1", "#2", ...
    QString event; // an action's event, by token
    QMap<QString, QString> parameters; // by their name inside the object
    QMap<QString, QString> refers;     // parameter -> the kind of the object it names

    QString name() const { return parameters.value(QStringLiteral("Name")); }
    // The name, or the token of an object without one.
    QString title() const { return name().isEmpty() ? token : name(); }
};

// Where a motion window lies, in the camera's 0..9999 frame.
struct WindowShape {
    bool valid = false;
    QRectF bounds;
    QList<QPointF> polygon; // empty for a rectangle
    bool exclude = false;
};

// A configuration file of either format, read after the library's loader accepted it.
struct ConfigView {
    QString path;
    int format = 0;
    QList<ConfigObject> images;
    QList<ConfigObject> windows;
    QList<ConfigObject> servers;
    QList<ConfigObject> events;
    QList<ConfigObject> actions;
    int omitted = 0;

    const ConfigObject *find(const QString &kind, const QString &token) const;
    // The objects of a kind by its element name.
    const QList<ConfigObject> &objects(const QString &kind) const;
    // The events whose Window is @p window.
    QList<const ConfigObject *> eventsOfWindow(const ConfigObject &window) const;
    QList<const ConfigObject *> actionsOfEvent(const ConfigObject &event) const;
    // The name of what a reference points to ("Recorder"), or the value as it stands.
    QString referredTitle(const ConfigObject &object, const QString &parameter) const;
};

// Reads @p path; false with the reason in @p error (as the library's loader says it).
bool loadConfigView(const QString &path, ConfigView *view, QString *error);

WindowShape windowShape(const ConfigObject &window);

// An image source's width / height from its resolution, or 16:9.
double aspectRatio(const ConfigObject *image);

// Text as written, but characters a terminal or markup cannot carry shown as \xNN.
QString visibleText(const QString &text);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_CONFIGVIEW_H
