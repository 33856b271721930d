#ifndef KESTRUNE_FAITHFULFILE_P_H
#define KESTRUNE_FAITHFULFILE_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QString>

#include "cameraobjects_p.h"
#include "kestrunetypes.h"

namespace Kestrune {

/**
 * The configuration file of a faithful capture (docs/file-format.md): root element
 * "CameraConfiguration" with version="2", one element per object with its token, the
 * actions inside their event, every parameter as <Parameter name="path"> with its value,
 * a reference marked with refers="<kind>", and what the capture could not keep as
 * <Omitted parameter="..." reason="..."/>.
 *
 * Its root is not "Camera", so a reader that knows only the first format refuses it
 * instead of replaying it wrongly.
 */
namespace FaithfulFile {

inline constexpr char RootElement[] = "CameraConfiguration";
inline constexpr char Version[] = "2";

/// The file text: UTF-8 without declaration, one space of indentation per level, LF ends.
QByteArray write(const CameraConfiguration &configuration);

/**
 * Reads a file of this format. Returns false with a reason ("line 12: ...") for a file that
 * must not load: another version, an element or attribute the format does not have, two
 * objects with one token, a reference to an object the file does not hold. @p error tells
 * the kind: not well-formed, an entity or document type, or no configuration of this format.
 */
bool read(const QByteArray &data, CameraConfiguration *configuration, QString *why,
          Kestrune::Error *error = nullptr);

} // namespace FaithfulFile
} // namespace Kestrune

#endif // KESTRUNE_FAITHFULFILE_P_H
