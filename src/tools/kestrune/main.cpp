/*
 * Sets up Qt's application object and passes the arguments after the program name to run(), whose
 * result becomes the exit status.
 */
#include <QCoreApplication>

#include <Kestrune/kestrune_version.h>

#include "cli.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrune"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRUNE_VERSION_STRING));
    return KestruneCli::run(QCoreApplication::arguments().mid(1));
}
