// Builds against the installed headers only: every public header is included, so a header
// that was not installed, or that needs a private one, breaks this build.
#include <Kestrune/config.h>
#include <Kestrune/httprequesthandler.h>
#include <Kestrune/kestrune.h>
#include <Kestrune/kestrune_global.h>
#include <Kestrune/kestrune_version.h>
#include <Kestrune/request.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTextStream>

// Each class holds one pointer to its data, so a 1.x release can change the data.
static_assert(sizeof(Kestrune::Kestrune) == sizeof(QObject) + sizeof(void *), "controller: base and one pointer");
static_assert(sizeof(Kestrune::HTTPRequestHandler) == sizeof(QObject) + sizeof(void *), "handler: base and one pointer");
static_assert(sizeof(Kestrune::Config) == sizeof(void *), "document: one pointer");
static_assert(KESTRUNE_VERSION >= KESTRUNE_VERSION_CHECK(1, 0, 0), "the version header");

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: kestrune-consumer CONFIG.xml\n";
        return 2;
    }

    QNetworkAccessManager manager;
    Kestrune::Kestrune kestrune(&manager);
    // Port 9 (discard): nothing is sent, setConfig() only queues.
    kestrune.init(QStringLiteral("127.0.0.1:9"), QStringLiteral("consumer-secret"), QStringLiteral("operator"));
    if (!kestrune.setConfig(QString::fromLocal8Bit(argv[1]))) {
        QTextStream(stderr) << "setConfig failed\n";
        return 1;
    }

    QTextStream out(stdout);
    const QStringList pending = kestrune.pendingRequests();
    out << "pending " << pending.size() << '\n';
    for (const QString &url : pending)
        out << url << '\n';
    // A free function and a plain class, so their exports are linked too.
    out << "builder " << Kestrune::Request::addEvent({{QStringLiteral("Name"), QStringLiteral("x")}},
                                                      QStringLiteral("127.0.0.1:9"))
        << '\n';
    Kestrune::Config config;
    config.init();
    out << "document " << config.toString().trimmed() << '\n';
    return 0;
}
