// kestrune-example-capture: the smallest complete host of the library.
//
// It captures one camera's configuration into an XML file and reports what happens
// through the library's signals. Read it top to bottom: the calling order is
// construct, init(), getConfig(), saveConfig().
//
// usage: kestrune-example-capture HOST:PORT OUTPUT.xml [USER]
//
// The password is read from the environment variable KESTRUNE_PASSWORD, never from the
// command line, where every user of the machine could read it in the process list.
//
// Exit codes: 0 captured and written, 1 the capture failed, 2 wrong usage,
// 3 the file could not be written.
//
// The library prints fixed debug lines such as "Request sent" on standard error;
// QT_LOGGING_RULES="default.debug=false" silences them, "kestrune.debug=true" adds its
// detailed messages.

#include <Kestrune/kestrune.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // The library needs a Qt event loop to wait for replies, so a QCoreApplication must
    // exist. exec() is never called: every operation returns only once it is done.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3 || args.size() > 4) {
        err << "usage: kestrune-example-capture HOST:PORT OUTPUT.xml [USER]\n"
               "The password is read from the environment variable KESTRUNE_PASSWORD.\n";
        return 2;
    }
    const QString address = args.at(1);
    const QString outputPath = args.at(2);
    const QString user = args.value(3);
    const QString password = qEnvironmentVariable("KESTRUNE_PASSWORD");

    // 1. Construct. The controller borrows the network access manager, which must
    //    outlive it; declaring the manager first makes sure it is destroyed last.
    QNetworkAccessManager manager;
    Kestrune::Kestrune kestrune(&manager);

    // Connect before starting anything. The signals arrive while getConfig() is still
    // running (it waits in a nested event loop), so the handlers only record and print:
    // they must not delete the controller or the manager.
    bool captured = false;
    QObject::connect(&kestrune, &Kestrune::Kestrune::requestFailed, &kestrune,
                     [&err](const QString &url, const QString &error) {
                         // The URL never carries the user name or password.
                         err << "request failed: " << url << ": " << error << '\n';
                     });
    QObject::connect(&kestrune, &Kestrune::Kestrune::getConfigFinished, &kestrune,
                     // The argument is the document text, the same that saveConfig() writes.
                     [&captured](const QString &) { captured = true; });
    QObject::connect(&kestrune, &Kestrune::Kestrune::getConfigError, &kestrune,
                     [&err](const QString &error) { err << "capture failed: " << error << '\n'; });

    // 2. init(): the camera address and the credentials. Note the order: password before
    //    user name. Nothing is sent yet.
    kestrune.init(address, password, user);

    // 3. getConfig(): reads every group from the camera, one request at a time, and
    //    returns when the last one is done. By then exactly one of getConfigFinished and
    //    getConfigError has been emitted.
    kestrune.getConfig();
    if (!captured) {
        // An incomplete capture is not written: a partial file would look like a whole
        // configuration and could later be replayed onto a camera as one.
        err << "nothing written to " << outputPath << '\n';
        return 1;
    }

    // 4. saveConfig(): writes the captured document. The file is replaced only once the
    //    whole text is written, so an existing file is never left half written.
    if (!kestrune.saveConfig(outputPath)) {
        err << "cannot write " << outputPath << '\n';
        return 3;
    }
    out << "captured " << address << " into " << outputPath << '\n';
    return 0;
}
