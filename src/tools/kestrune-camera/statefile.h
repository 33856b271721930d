#ifndef KESTRUNE_CAMERASIM_STATEFILE_H
#define KESTRUNE_CAMERASIM_STATEFILE_H

#include "cameraparameters.h"
#include "faults.h"

#include <QList>
#include <QString>
#include <QStringList>

// The camera's state on disk, a JSON document:
// {"parameters": [{"name": "...", "value": "..."}, ...],
//  "faults": [{"match": "...", "mode": "..."}, ...],
//  "options": ["--charset", "iso-8859-1", ...]}
struct StateFile
{
    QList<CameraParameters::Parameter> parameters;
    QList<Fault> faults;
    // Command-line options the camera starts with, before the command line's own.
    QStringList options;

    static bool parse(const QByteArray &json, StateFile *state, QString *error);
    static bool load(const QString &path, StateFile *state, QString *error);
    QByteArray toJson() const;
    // Replaces the file whole, so a reader never sees half a state.
    bool save(const QString &path, QString *error) const;
};

#endif // KESTRUNE_CAMERASIM_STATEFILE_H
