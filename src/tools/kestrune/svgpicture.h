#ifndef KESTRUNE_CLI_SVGPICTURE_H
#define KESTRUNE_CLI_SVGPICTURE_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <Kestrune/kestrune.h>

#include "shownobjects.h"

namespace KestruneCli {

struct Options;

struct PictureOptions {
    QByteArray background;     // a snapshot of the scene, drawn under each frame
    QString backgroundType;    // its media type ("image/png")
    bool thumbnail = false;    // the first frame only, small, without text or titles (shown as an image)
    QString idPrefix = QStringLiteral("k"); // pictures inlined in one page need ids of their own
};

// The motion windows of @p configuration (of the file @p name) over one frame per image
// source, with a legend and the events each window triggers, in time linear in the
// windows. An SVG document without XML declaration, so that it can stand inline in HTML too.
QString windowsPicture(const Kestrune::Configuration &configuration, const QString &name, const PictureOptions &options);

// What changes in the windows from @p before to @p after (named as their files): added,
// removed, moved, resized, otherwise changed, unchanged. @p differences are the
// library's, of the two.
QString differencePicture(const Kestrune::Configuration &before, const QString &beforeName,
                          const Kestrune::Configuration &after, const QString &afterName,
                          const QList<Kestrune::ObjectDifference> &differences, const PictureOptions &options);

// Whether a motion window is among @p differences.
bool windowsDiffer(const QList<Kestrune::ObjectDifference> &differences);

// Reads a PNG, JPEG, GIF or WebP snapshot for PictureOptions; false with the reason.
bool readBackground(const QString &path, PictureOptions *options, QString *error);

// show FILE --svg [--against OTHER | --camera HOST] [--background IMAGE] [-o FILE].
int svgShowCommand(Options &options);

} // namespace KestruneCli

#endif // KESTRUNE_CLI_SVGPICTURE_H
