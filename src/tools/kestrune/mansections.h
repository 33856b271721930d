#ifndef KESTRUNE_CLI_MANSECTIONS_H
#define KESTRUNE_CLI_MANSECTIONS_H

#include <QString>

namespace KestruneCli {

// Sections of the manual page written by hand, in roff (mansections.cpp).
QString manEnvironmentSection();
QString manFilesSection();
QString manInventorySection();
QString manSettingsSection();
QString manScheduledSection();
QString manSeeAlsoSection();

} // namespace KestruneCli

#endif // KESTRUNE_CLI_MANSECTIONS_H
