#ifndef KESTRUNE_SECRETS_H
#define KESTRUNE_SECRETS_H

// Which parameters hold a credential, and how a value of one is told: the one rule that
// capture, files, diff, plans and every text shown to people follow.

#include <QString>
#include <QStringView>

#include "kestrune_global.h"

namespace Kestrune {

/**
 * The secret parameters, by the last component of their dotted name, compared in any
 * letter case: "Password" covers an event server's "Password", an action's, a nested
 * "Auth.Password" and a lower-case "password" of any kind. A camera never lists such a
 * value back readable. To teach the library another secret, add its last component here.
 */
inline constexpr const char *SecretParameterNames[] = {
    "Password",
};

/// Whether @p name, a parameter's path inside its object ("Auth.Password") or its full
/// dotted name ("EventServers.TCP.T1.Password"), is a secret parameter.
KESTRUNE_EXPORT bool isSecretParameter(QStringView name);

/// Whether @p value is a camera's mask for a secret it does not show: four or more "*"
/// and nothing else ("******", on some firmwares "*****").
KESTRUNE_EXPORT bool isMaskedSecret(QStringView value);

/// The start of a file's placeholder for a secret kept elsewhere: "${secret:NAME}".
inline constexpr char SecretPlaceholderStart[] = "${secret:";

/// Whether @p value, as a file holds it, is a placeholder ("${secret:...}").
KESTRUNE_EXPORT bool isSecretPlaceholder(QStringView value);

/// What stands in place of a secret in every text for people.
inline constexpr char SecretShown[] = "****";

/**
 * @p text with the value of every secret parameter blanked: "NAME=value" as a request,
 * a list line or a diff line holds it (the value percent-encoded to the next "&", or to
 * the end of the line), and the camera's refusal "Error setting 'NAME' to 'VALUE'".
 */
KESTRUNE_EXPORT QString maskSecrets(const QString &text);

} // namespace Kestrune

#endif // KESTRUNE_SECRETS_H
