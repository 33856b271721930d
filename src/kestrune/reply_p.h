#ifndef KESTRUNE_REPLY_P_H
#define KESTRUNE_REPLY_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace Kestrune {

/**
 * Helpers that take apart the text of a parameter list reply.
 *
 * A list reply holds one parameter per line: a dotted name, "=" and the value.
 * These functions never fail and never allocate more than the reply itself.
 */
namespace Reply {

/// Splits a reply body, decoded as UTF-8, at "\n", "\r\n" and a lone "\r".
/// Empty parts are kept, so a body that ends with a line break gives an empty last line.
QStringList lines(const QByteArray &body);

/// Splits one line at its first "=": the name before it, the whole rest as the value.
/// Returns false for a line without "=" or with an empty name.
bool splitLine(const QString &line, QString *name, QString *value);

/// True for an object index token: one ASCII letter and one or more decimal digits ("M3", "T12").
bool isToken(QStringView text);

/// True for a parameter key that can stand as an XML element name: ASCII word
/// characters, a letter or "_" first.
bool isKey(QStringView text);

/**
 * The index token that follows the group path in a dotted parameter name.
 *
 * The group path is matched as whole components wherever it starts, so leading components
 * such as "root." are allowed; at least one component must follow the token.
 * Returns the token and sets @p end to the index of the component after it, or returns an
 * empty string when the name holds no such token.
 * Example: name "root.Motion.M3.Name" with group path {"Motion"} gives "M3".
 */
QString objectToken(const QStringList &nameComponents, const QStringList &groupPath, int *end = nullptr);

/// Orders tokens by their numeric index ("M2" before "M10"), then by letter.
bool tokenLessThan(const QString &a, const QString &b);

} // namespace Reply
} // namespace Kestrune

#endif // KESTRUNE_REPLY_P_H
