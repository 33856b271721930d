#ifndef KESTRUNE_SECRETS_H
#define KESTRUNE_SECRETS_H

// How a value of a secret parameter (objectkinds.h: SecretParameterNames) is told: the one
// rule that capture, files, diff, plans and every text shown to people follow.

#include <QString>
#include <QStringView>

#include "kestrune_global.h"
#include "objectkinds.h"

namespace Kestrune {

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
