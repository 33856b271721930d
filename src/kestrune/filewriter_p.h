#ifndef KESTRUNE_FILEWRITER_P_H
#define KESTRUNE_FILEWRITER_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the Kestrune API. It may change from version to version
// without notice, or even be removed.
//

#include <QByteArray>
#include <QString>

namespace Kestrune {
namespace FileWriter {

/**
 * Writes @p data to the file at @p path, so that a failure never costs the old file.
 *
 * - A regular file, or a path where nothing is yet, is replaced in one step: the data
 *   goes to a new file beside it, which is flushed to disk and then renamed over the
 *   path. A new file is readable by its owner only (0600); a replaced one keeps its mode,
 *   and its owner and group where the process may set them.
 * - A symbolic link is followed; the file it points to is written, the link stays.
 * - Anything else that exists (a pipe, a terminal, /dev/null) is written in place, as a
 *   shell redirection would; it is never replaced by a regular file. A FIFO that no
 *   process has open for reading is refused at once instead of waiting for one.
 *
 * Returns false, with the reason in @p errorString, when the data could not be written
 * whole; a replaced file then stays as it was, byte for byte.
 */
bool write(const QString &path, const QByteArray &data, QString *errorString);

} // namespace FileWriter
} // namespace Kestrune

#endif // KESTRUNE_FILEWRITER_P_H
