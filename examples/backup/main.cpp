// kestrune-example-backup: captures several cameras at once, without blocking.
//
// Each camera gets a Kestrune::Camera and one capture job. All jobs run side by side on
// one QNetworkAccessManager in the one thread of the program: start() returns at once,
// progress() arrives after every request, and each job ends with exactly one finished().
// The program ends when the last job has finished. Ctrl-C is not handled here: a GUI
// would call Job::cancel() from its Cancel button.
//
// usage: kestrune-example-backup OUTPUT_DIR HOST:PORT [HOST:PORT ...]
//
// The user name comes from KESTRUNE_USER, the password from KESTRUNE_PASSWORD, never
// from the command line, where every user of the machine could read it.
// Each camera is written to OUTPUT_DIR/<host>_<port>.xml in the faithful format.
//
// Exit codes: 0 every camera captured and written, 1 some could not be, 2 wrong usage.

#include <Kestrune/camera.h>

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // The jobs run in this application's event loop: exec() below.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        err << "usage: kestrune-example-backup OUTPUT_DIR HOST:PORT [HOST:PORT ...]\n"
               "The login is read from KESTRUNE_USER and KESTRUNE_PASSWORD.\n";
        return 2;
    }
    const QDir outputDir(args.at(1));
    const QString user = qEnvironmentVariable("KESTRUNE_USER");
    const QString password = qEnvironmentVariable("KESTRUNE_PASSWORD");

    // One manager for every camera; it outlives the cameras, which are its children.
    QNetworkAccessManager manager;
    int running = 0;
    int failed = 0;

    for (const QString &address : args.mid(2)) {
        auto *camera = new Kestrune::Camera(&manager, &manager);
        camera->setAddress(address);
        camera->setCredentials(user, password);

        // The job is the camera's child; it is created, connected, then started.
        Kestrune::CaptureJob *job = camera->capture();
        QObject::connect(job, &Kestrune::Job::progress, job, [&out, address](Kestrune::Job *, qint64 done, qint64 total) {
            out << address << ": " << done << " of " << total << " requests\n";
            out.flush();
        });
        QObject::connect(job, &Kestrune::Job::requestFailed, job, [&err, address](const QString &url, const QString &error) {
            // The URL never carries the user name or password.
            err << address << ": request failed: " << url << ": " << error << '\n';
        });
        QObject::connect(job, &Kestrune::Job::finished, job, [&, address, job](Kestrune::Job *) {
            if (job->error() == Kestrune::Job::Error::NoError) {
                const QString file = outputDir.filePath(QString(address).replace(QLatin1Char(':'), QLatin1Char('_')) + QLatin1String(".xml"));
                QString why;
                if (job->configuration().save(file, &why)) {
                    out << address << ": " << job->configuration().count() << " objects written to " << file << '\n';
                } else {
                    err << address << ": " << why << '\n';
                    ++failed;
                }
            } else {
                // error() is typed: a host can tell an unreachable camera from a refused login.
                err << address << ": capture failed: " << job->errorString() << '\n';
                ++failed;
            }
            // Deleting the job inside its own finished() is allowed; later is tidier.
            job->deleteLater();
            if (--running == 0)
                QCoreApplication::exit(failed == 0 ? 0 : 1);
        });
        ++running;
        job->start();
    }
    return app.exec();
}
