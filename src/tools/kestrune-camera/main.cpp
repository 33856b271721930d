// kestrune-camera: a simulated camera for tests and benchmarks.

#include "cameraparameters.h"
#include "cameraserver.h"
#include "faults.h"
#include "httpauth.h"
#include "statefile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QMap>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Two connected sockets: onSignal writes to end 0 and the notifier in catchSignals reads from end
// 1. They are global because a handler set through sa_handler is given the signal number and
// nothing else. Both are -1 until catchSignals fills them, so the handler must not be installed
// before that.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where taking a lock or allocating memory could deadlock or corrupt the
// heap, so Qt must not be touched here. It sends one byte with write(), which POSIX allows in a
// handler, and leaves the real work to the event loop.
void onSignal(int signal)
{
    // The reader in catchSignals relies on these two codes: 2 releases held replies, 1 stops the
    // program. A further signal needs a code of its own here and a branch there, or it counts as a
    // stop.
    const char byte = signal == SIGUSR1 ? 2 : 1;
    // Nothing to do if the pipe is full: a stop is on its way already.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// Turns SIGTERM and SIGINT into a quit of the event loop, so the state is
// written back on the way out, and SIGUSR1 into a release of the held replies.
bool catchSignals(QCoreApplication *app, const std::vector<std::unique_ptr<CameraServer>> &servers)
{
    // The pair must exist before sigaction installs the handler below, which writes to it. Being a
    // byte stream, it keeps what is written until the event loop gets to it.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    // The notifier is a child of the application object and goes with it. The lambda keeps a
    // reference to the vector, not a copy, so servers must stay in place for as long as the event
    // loop can run.
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier, &servers] {
        // Starts as 1 so that a read that yields nothing counts as a stop instead of leaving the
        // value undefined. One byte is taken per activation; if more are waiting, the notifier
        // fires again, so SIGUSR1 followed by SIGTERM releases first and stops afterwards.
        char byte = 1;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        if (byte == 2) {
            for (const auto &server : servers)
                server->releaseHeld();
            // Returns with the notifier still enabled, so SIGUSR1 can be sent again and again
            // during one run.
            return;
        }
        // After a stop no further byte is handled. quit() makes exec() in main return, and main
        // then writes the state of each server; leaving the process from here would skip that.
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART a system call such as read or write that the signal interrupts is resumed by
    // the kernel instead of failing with EINTR in code that may not expect it.
    action.sa_flags = SA_RESTART;
    // The chain stops at the first sigaction that fails, and main then gives up, so the program
    // does not go on with only some of the signals handled.
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0
        && ::sigaction(SIGUSR1, &action, nullptr) == 0;
}

// Returns the exit status 2 so that main can report and leave in one statement. Status 1 is kept
// apart for a port that cannot be listened on and a state that cannot be saved.
int fail(const QString &message)
{
    std::fprintf(stderr, "kestrune-camera: %s\n", qPrintable(message));
    return 2;
}

// The server side of HTTPS: the first certificate of certPath is the camera's, any
// further ones its chain; keyPath holds its private key, RSA or EC, in PEM.
bool loadTls(const QString &certPath, const QString &keyPath, QSslConfiguration *configuration, QString *error)
{
    QFile certFile(certPath);
    if (!certFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(certPath, certFile.errorString());
        return false;
    }
    // fromData keeps the order of the file and gives an empty list when it finds no certificate.
    // The order matters, because the first entry is presented as the camera's own.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("%1 holds no PEM certificate").arg(certPath);
        return false;
    }
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(keyPath, keyFile.errorString());
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    // QSslKey has to be told the algorithm and comes out null when the data does not fit it, so
    // RSA is tried first and EC second. No pass phrase is passed, so an encrypted key ends in the
    // error below as well.
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("%1 holds no PEM private key (RSA or EC) without a pass phrase").arg(keyPath);
        return false;
    }
    *configuration = QSslConfiguration::defaultConfiguration();
    // The order of these two calls matters: setLocalCertificate makes this one certificate the
    // whole chain, and setLocalCertificateChain then replaces it with the full list. The other way
    // round, the intermediate certificates would be lost. The caller's configuration is first
    // written to after every check has passed, so a failure leaves it as it was.
    configuration->setLocalCertificate(chain.first());
    configuration->setLocalCertificateChain(chain);
    configuration->setPrivateKey(key);
    configuration->setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    return true;
}

// The settings of the Image group itself, beside its image sources, as a camera lists them.
QList<CameraParameters::Parameter> imageGroupSettings()
{
    // Pairs of full parameter name and value. main adds an entry only if the loaded parameters
    // lack that name, so these act as defaults and do not override a state file.
    static const char *const settings[][2] = {
        {"Image.DateFormat", "YYYY-MM-DD"},
        {"Image.MaxViewers", "20"},
        {"Image.NbrOfConfigs", "2"},
        {"Image.OverlayPath", "/etc/overlays/logo.ovl"},
        {"Image.OwnDateFormat", "%F"},
        {"Image.OwnDateFormatEnabled", "no"},
        {"Image.OwnTimeFormat", "%T"},
        {"Image.OwnTimeFormatEnabled", "no"},
        {"Image.PrivacyMaskType", "none"},
        {"Image.Referrers", ""},
        {"Image.ReferrersEnabled", "no"},
        {"Image.RFCCompliantMultipartEnabled", "yes"},
        {"Image.TimeFormat", "24"},
        {"Image.TimeResolution", "1"},
        {"Image.TriggerDataEnabled", "no"},
        {"Image.UseCustomOverlay", "no"},
    };
    QList<CameraParameters::Parameter> parameters;
    for (const auto &setting : settings)
        parameters.append({QLatin1String(setting[0]), QLatin1String(setting[1])});
    return parameters;
}

// What a camera lists of itself beside its limits.
QList<CameraParameters::Parameter> cameraProperties()
{
    // Handed to setProperties, apart from the ordinary parameters, and only with --group-settings.
    return {{QStringLiteral("Properties.API.HTTP.Version"), QStringLiteral("3")},
            {QStringLiteral("Properties.Image.Format"), QStringLiteral("jpeg,mjpeg,h264")},
            {QStringLiteral("Properties.Image.Resolution"), QStringLiteral("1920x1080,1280x720,640x480")},
            {QStringLiteral("Properties.Image.Rotation"), QStringLiteral("0,180")},
            {QStringLiteral("Properties.Motion.Motion"), QStringLiteral("yes")}};
}

// "Motion=10" or "Motion=10,Event=20": the most objects of each kind, by the file's names.
bool parseMaxObjects(const QString &option, QList<std::pair<QString, int>> *limits, QString *error)
{
    // Maps the KIND of the command line to the template name that setMaxObjects is given. The
    // lookup is case-sensitive, so "motion=10" is refused while "Motion=10" gives the pair
    // "motion", 10.
    static const QMap<QString, QString> templates = {{QStringLiteral("Motion"), QStringLiteral("motion")},
                                                     {QStringLiteral("EventServer"), QStringLiteral("tcp_config")},
                                                     {QStringLiteral("Event"), QStringLiteral("event")},
                                                     {QStringLiteral("Action"), QStringLiteral("tcpaction")}};
    // An empty item is not skipped: "Motion=10," splits into "Motion=10" and "", and the second is
    // refused. Items before a bad one are already in limits by then, so the caller must drop the
    // list when this returns false, as main does by ending.
    for (const QString &item : option.split(u',')) {
        const qsizetype equals = item.indexOf(u'=');
        // Without an equals sign the index is -1, and left(-1) gives the whole item. "Motion"
        // alone is thus a known kind, and it is ok, still false, and the -1 below that get it
        // refused.
        const QString kind = item.left(equals);
        bool ok = false;
        const int most = equals < 0 ? -1 : item.mid(equals + 1).toInt(&ok);
        // Zero is a valid maximum; negative numbers, text and numbers too large for an int are
        // not.
        if (!templates.contains(kind) || !ok || most < 0) {
            *error = QStringLiteral("--max-objects takes KIND=N with KIND one of Motion, EventServer, Event, Action, not '%1'")
                         .arg(item);
            return false;
        }
        limits->append({templates.value(kind), most});
    }
    return true;
}

} // namespace

// Checks every option before it opens a port: arguments with the state file's options merged in,
// then limits, login, TLS, parameters, faults and the log. After that it builds the servers,
// installs the signal handlers, starts listening and runs the event loop, and on the way out saves
// each state. The exit status is 2 for a bad setting, 1 for a failure to listen or to save, and
// otherwise what the event loop returns.
int main(int argc, char *argv[])
{
    // Has to come first: QCoreApplication::arguments(), the socket notifier and the timers all
    // need an application object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrune-camera"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated camera: answers the parameter CGI at %1 over HTTP (or HTTPS) on loopback.\n"
        "The password comes from the environment variable KESTRUNE_CAMERA_PASSWORD or --password-file.")
                                         .arg(QLatin1String(CameraServer::cgiPath)));
    parser.addHelpOption();
    const QCommandLineOption bindOption(QStringLiteral("bind"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on, 0 for any free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption stateOption(QStringLiteral("state"), QStringLiteral("Start from this JSON state file."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption saveStateOption(QStringLiteral("save-state"),
                                             QStringLiteral("Write the state here after every change and on exit."),
                                             QStringLiteral("FILE"));
    const QCommandLineOption exitAfterOption(QStringLiteral("exit-after"),
                                             QStringLiteral("Stop after this many seconds, 0 for never."),
                                             QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption namePrefixOption(QStringLiteral("name-prefix"),
                                              QStringLiteral("Put this component before every name in list replies."),
                                              QStringLiteral("P"));
    const QCommandLineOption maskedOption(QStringLiteral("masked-passwords"),
                                          QStringLiteral("List a set password as ****** and an unset one as empty."));
    const QCommandLineOption maskOption(QStringLiteral("password-mask"),
                                        QStringLiteral("List a set password as MASK (four or more *); implies --masked-passwords."),
                                        QStringLiteral("MASK"));
    const QCommandLineOption crlfOption(QStringLiteral("crlf"), QStringLiteral("End reply lines with CR LF."));
    const QCommandLineOption numberingOption(QStringLiteral("numbering"),
                                             QStringLiteral("Index of a new object: lowest, next or shuffled:SEED."),
                                             QStringLiteral("MODE"), QStringLiteral("lowest"));
    const QCommandLineOption authOption(QStringLiteral("auth"), QStringLiteral("HTTP authentication: none, basic or digest."),
                                        QStringLiteral("MODE"), QStringLiteral("none"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("The account's user name."),
                                        QStringLiteral("NAME"), QStringLiteral("root"));
    const QCommandLineOption passwordFileOption(QStringLiteral("password-file"),
                                                QStringLiteral("Read the password from the first line of FILE."),
                                                QStringLiteral("FILE"));
    const QCommandLineOption logOption(QStringLiteral("log"),
                                       QStringLiteral("Append one line per request to FILE, '-' for standard error."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption faultOption(QStringLiteral("fault"),
                                         QStringLiteral("Misbehave on matching requests; repeatable. See README.md."),
                                         QStringLiteral("PATTERN=MODE"));
    const QCommandLineOption tlsCertOption(QStringLiteral("tls-cert"),
                                           QStringLiteral("Serve HTTPS with the certificate (and chain) in this PEM file."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption tlsKeyOption(QStringLiteral("tls-key"),
                                          QStringLiteral("The private key for --tls-cert, a PEM file."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption tlsVersionOption(
        QStringLiteral("tls-version"),
        QStringLiteral("Offer only this TLS version: 1.0, 1.1, 1.2 or 1.3 (with --tls-cert)."), QStringLiteral("VERSION"));
    // The default is given in whole seconds, here 300000 / 1000 = "300", and takes the same way
    // back through the milliseconds lambda as a value typed by the user. A default below one
    // second would become "0" here and be refused.
    const QCommandLineOption nonceLifetimeOption(
        QStringLiteral("nonce-lifetime"), QStringLiteral("Seconds a Digest nonce lives (fractions allowed)."),
        QStringLiteral("SECONDS"), QString::number(HttpAuth::defaultNonceLifetimeMs / 1000));
    const QCommandLineOption nonceUsesOption(QStringLiteral("nonce-uses"),
                                             QStringLiteral("Requests a Digest nonce is good for."), QStringLiteral("N"),
                                             QString::number(HttpAuth::defaultNonceUses));
    // Supplies the default texts of the options below, so the help and the values used both follow
    // the struct in httpconnection.h. The limits really applied are in a second object further
    // down.
    const HttpLimits defaults;
    const QCommandLineOption headerTimeoutOption(
        QStringLiteral("header-timeout"), QStringLiteral("Seconds from a request's first byte to its end of headers."),
        QStringLiteral("SECONDS"), QString::number(defaults.headerTimeoutMs / 1000));
    const QCommandLineOption idleTimeoutOption(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds a connection may stay quiet between requests or not read a reply."),
        QStringLiteral("SECONDS"), QString::number(defaults.idleTimeoutMs / 1000));
    const QCommandLineOption maxConnectionsOption(QStringLiteral("max-connections"),
                                                  QStringLiteral("Connections served at once; more get 503."),
                                                  QStringLiteral("N"), QString::number(defaults.maxConnections));
    const QCommandLineOption maxRequestLineOption(QStringLiteral("max-request-line"),
                                                  QStringLiteral("Longest request line taken, in bytes; longer get 414."),
                                                  QStringLiteral("BYTES"), QString::number(defaults.maxRequestLine));
    const QCommandLineOption maxHeaderBytesOption(QStringLiteral("max-header-bytes"),
                                                  QStringLiteral("Most bytes of header lines taken; more get 431."),
                                                  QStringLiteral("BYTES"), QString::number(defaults.maxHeaderBytes));
    const QCommandLineOption maxObjectsOption(
        QStringLiteral("max-objects"),
        QStringLiteral("Hold at most N objects of KIND (Motion, EventServer, Event, Action), listed under Properties.*; "
                       "repeatable or a comma list."),
        QStringLiteral("KIND=N"));
    const QCommandLineOption groupSettingsOption(
        QStringLiteral("group-settings"),
        QStringLiteral("List settings of the Image group itself and Properties.* as a camera does."));
    // An option has to be added to the parser before process() runs, which ends the program on one
    // it does not know. A new option therefore needs an entry here or in the longer list below.
    parser.addOptions({maxObjectsOption, groupSettingsOption});
    const QCommandLineOption charsetOption(
        QStringLiteral("charset"), QStringLiteral("Write replies and read queries in this charset: utf-8 or iso-8859-1."),
        QStringLiteral("NAME"), QStringLiteral("utf-8"));
    const QCommandLineOption noQopOption(QStringLiteral("digest-without-qop"),
                                         QStringLiteral("Ask for Digest without qop, as older cameras do."));
    const QCommandLineOption rootErrorsOption(
        QStringLiteral("root-in-errors"),
        QStringLiteral("Name the parameter of a setting error as the camera knows it, 'root.' first."));
    const QCommandLineOption noFinalLineBreakOption(QStringLiteral("no-final-line-break"),
                                                    QStringLiteral("Leave the line break off the last line of a reply."));
    const QCommandLineOption sharedPortOption(
        QStringLiteral("shared-port"),
        QStringLiteral("Listen with SO_REUSEPORT, beside a socket the caller bound to --port and keeps: "
                       "once the camera ends, the port still refuses connections."));
    const QCommandLineOption camerasOption(
        QStringLiteral("cameras"),
        QStringLiteral("Serve N cameras, each on a port of its own (from --port on, or any free ones) with its own state."),
        QStringLiteral("N"), QStringLiteral("1"));
    parser.addOptions({camerasOption, bindOption, portOption, stateOption, saveStateOption, exitAfterOption, namePrefixOption,
                       crlfOption, numberingOption, authOption, userOption, passwordFileOption, logOption, faultOption,
                       nonceLifetimeOption, nonceUsesOption, headerTimeoutOption, idleTimeoutOption,
                       maxConnectionsOption, maxRequestLineOption, maxHeaderBytesOption, tlsCertOption, tlsKeyOption,
                       tlsVersionOption, charsetOption, noQopOption, rootErrorsOption, noFinalLineBreakOption, maskedOption,
                       maskOption, sharedPortOption});
    // A state file's "options" go before the command line's, so the command line wins.
    QStringList arguments = QCoreApplication::arguments();
    {
        // A first pass that looks for --state alone. It uses parse(), which notes unknown options
        // as errors but carries on, where process() would end the program.
        QCommandLineParser peek;
        peek.addOptions({stateOption});
        // The value of an option this parser does not know, such as the 8080 in "--port 8080",
        // looks like a positional argument to it. In this mode options after such an argument are
        // still recognised, so a later --state is found.
        peek.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
        peek.parse(arguments);
        StateFile preset;
        QString ignored; // a bad file is reported when it is loaded below
        // The file's options are inserted right after the program name: "--state s.json" on the
        // command line and "--port 8080" in the file become "--port 8080 --state s.json". value()
        // returns the last one given, which is how the command line wins. Plain switches and
        // repeatable options add up instead, so a switch set in the file cannot be turned off from
        // the command line.
        if (peek.isSet(stateOption) && StateFile::load(peek.value(stateOption), &preset, &ignored))
            arguments = arguments.mid(0, 1) + preset.options + arguments.mid(1);
    }
    // Answers --help and reports unknown options by itself, and in both cases ends the program
    // here without returning.
    parser.process(arguments);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    QHostAddress address;
    // setAddress takes numeric IPv4 or IPv6 addresses and looks no names up, so "localhost" is
    // refused.
    if (!address.setAddress(parser.value(bindOption)))
        return fail(QStringLiteral("bad address '%1'").arg(parser.value(bindOption)));
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("bad port '%1'").arg(parser.value(portOption)));
    const int cameraCount = parser.value(camerasOption).toInt(&ok);
    // With a fixed port the cameras take consecutive ones, and the last must still fit: from 65530
    // on, 6 cameras end at 65535 and are accepted, 7 would need 65536 and are not. With port 0
    // there is no range to check. The lower bound is tested first, so the conversion to uint sees
    // a positive count.
    if (!ok || cameraCount < 1 || cameraCount > 60000 || (port != 0 && port + uint(cameraCount) - 1 > 65535))
        return fail(QStringLiteral("bad --cameras '%1'").arg(parser.value(camerasOption)));
    // Each server is given the same path further down, so several cameras would overwrite one
    // another's state.
    if (cameraCount > 1 && parser.isSet(saveStateOption))
        return fail(QStringLiteral("--save-state goes with one camera"));
    const double exitAfter = parser.value(exitAfterOption).toDouble(&ok);
    if (!ok || exitAfter < 0 || exitAfter > 7 * 24 * 3600)
        return fail(QStringLiteral("bad --exit-after '%1'").arg(parser.value(exitAfterOption)));

    // Seconds, fractions allowed, within a day.
    const auto milliseconds = [&parser](const QCommandLineOption &option, int *result) {
        bool valid = false;
        const double seconds = parser.value(option).toDouble(&valid);
        // Written as !(seconds > 0) so that NaN, for which every comparison is false, is refused
        // along with zero and negatives. The limit of one day keeps the product below at 86400000
        // or less, well within an int. A tiny value such as 0.0004 would be cut to 0 ms, so qMax
        // lifts it to 1.
        if (!valid || !(seconds > 0) || seconds > 24 * 3600)
            return false;
        *result = qMax(1, int(seconds * 1000));
        return true;
    };
    HttpLimits limits;
    int nonceLifetimeMs = 0;
    // The pairs hold pointers, so the lambda writes straight into limits and nonceLifetimeMs.
    // Another time-out given in seconds needs one more pair here to get the same range check and
    // error message.
    for (const auto &[option, target] : {std::pair{&headerTimeoutOption, &limits.headerTimeoutMs},
                                         std::pair{&idleTimeoutOption, &limits.idleTimeoutMs},
                                         std::pair{&nonceLifetimeOption, &nonceLifetimeMs}}) {
        if (!milliseconds(*option, target))
            return fail(QStringLiteral("bad --%1 '%2'").arg(option->names().first(), parser.value(*option)));
    }
    limits.maxConnections = parser.value(maxConnectionsOption).toInt(&ok);
    if (!ok || limits.maxConnections < 1 || limits.maxConnections > 100000)
        return fail(QStringLiteral("bad --max-connections '%1'").arg(parser.value(maxConnectionsOption)));
    for (const auto &[option, target] : {std::pair{&maxRequestLineOption, &limits.maxRequestLine},
                                         std::pair{&maxHeaderBytesOption, &limits.maxHeaderBytes}}) {
        *target = parser.value(*option).toLongLong(&ok);
        // toLongLong gives 0 for text it cannot read, but ok catches that anyway. The accepted
        // range is 256 bytes to 268435456 bytes, both ends included.
        if (!ok || *target < 256 || *target > 256 * 1024 * 1024)
            return fail(QStringLiteral("bad --%1 '%2'").arg(option->names().first(), parser.value(*option)));
    }
    const int nonceUses = parser.value(nonceUsesOption).toInt(&ok);
    if (!ok || nonceUses < 1)
        return fail(QStringLiteral("bad --nonce-uses '%1'").arg(parser.value(nonceUsesOption)));

    // Has no value until parseMode fills it in; a false return ends the program before it is read.
    // The charset further down is handled the same way.
    HttpAuth::Mode authMode;
    if (!HttpAuth::parseMode(parser.value(authOption), &authMode))
        return fail(QStringLiteral("--auth is none, basic or digest, not '%1'").arg(parser.value(authOption)));
    QByteArray password;
    // The file goes before the environment variable if both are there. Having neither is an error
    // only when --auth asks for a login; with none the password stays empty and the program goes
    // on.
    if (parser.isSet(passwordFileOption)) {
        QFile file(parser.value(passwordFileOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        // Only the line break goes: a password may end in a space.
        password = file.readLine();
        // The loop takes off both characters of a CR LF ending: "open sesame \r\n" loses the \n,
        // then the \r, and keeps its last space.
        while (password.endsWith('\n') || password.endsWith('\r'))
            password.chop(1);
    } else if (qEnvironmentVariableIsSet("KESTRUNE_CAMERA_PASSWORD")) {
        // Taken whole, unlike the file's line: a line break at the end of the variable becomes
        // part of the password.
        password = qgetenv("KESTRUNE_CAMERA_PASSWORD");
    } else if (authMode != HttpAuth::Mode::None) {
        return fail(QStringLiteral("--auth %1 needs a password in KESTRUNE_CAMERA_PASSWORD or --password-file")
                        .arg(parser.value(authOption)));
    }

    // Stays null unless loadTls fills it, and the loop that builds the servers reads that as plain
    // HTTP.
    QSslConfiguration tls;
    // The two are unequal exactly when one option is given without the other, so past this point
    // testing for the certificate is enough.
    if (parser.isSet(tlsCertOption) != parser.isSet(tlsKeyOption))
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));
    if (parser.isSet(tlsCertOption)) {
        // Asked before the files are read, because without a backend Qt cannot parse certificates
        // or keys, and the error would blame the files.
        if (!QSslSocket::supportsSsl())
            return fail(QStringLiteral("this Qt has no TLS backend"));
        QString error;
        if (!loadTls(parser.value(tlsCertOption), parser.value(tlsKeyOption), &tls, &error))
            return fail(error);
    }
    if (parser.isSet(tlsVersionOption)) {
        // Besides being clearer to the user, this keeps tls null without a certificate:
        // setProtocol on it would make it a configuration of its own and switch the servers to TLS
        // with no key.
        if (!parser.isSet(tlsCertOption))
            return fail(QStringLiteral("--tls-version goes with --tls-cert"));
        const QString version = parser.value(tlsVersionOption);
// Newer Qt marks the enumerators for TLS 1.0 and 1.1 as deprecated. The warning is silenced for
// this table alone.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
        const QMap<QString, QSsl::SslProtocol> versions = {{QStringLiteral("1.0"), QSsl::TlsV1_0},
                                                           {QStringLiteral("1.1"), QSsl::TlsV1_1},
                                                           {QStringLiteral("1.2"), QSsl::TlsV1_2},
                                                           {QStringLiteral("1.3"), QSsl::TlsV1_3}};
QT_WARNING_POP
        if (!versions.contains(version))
            return fail(QStringLiteral("--tls-version takes 1.0, 1.1, 1.2 or 1.3, not '%1'").arg(version));
        // These values each name one exact version, not "this or later", so a client that cannot
        // speak it fails the handshake.
        tls.setProtocol(versions.value(version));
        // An old camera's side, for testing clients that must refuse it: OpenSSL offers
        // TLS 1.0 and 1.1 only at security level 0.
        if (version == QLatin1String("1.0") || version == QLatin1String("1.1")) {
            // Both settings are needed: the system's OpenSSL configuration may set a higher
            // minimum version, which MinProtocol lowers, while the security level is part of the
            // cipher string.
            tls.setBackendConfigurationOption(QByteArrayLiteral("MinProtocol"), QStringLiteral("TLSv1"));
            tls.setBackendConfigurationOption(QByteArrayLiteral("CipherString"), QStringLiteral("DEFAULT:@SECLEVEL=0"));
        }
    }

    // The model that every camera is copied from. Whatever is to hold for all of them must be set
    // before the loop that builds the servers; a later change here would not reach the copies.
    CameraParameters parameters;
    parameters.setNamePrefix(parser.value(namePrefixOption));
    parameters.setCrlf(parser.isSet(crlfOption));
    CameraParameters::Charset charset;
    if (!CameraParameters::parseCharset(parser.value(charsetOption), &charset))
        return fail(QStringLiteral("--charset is utf-8 or iso-8859-1, not '%1'").arg(parser.value(charsetOption)));
    parameters.setCharset(charset);
    parameters.setRootInErrors(parser.isSet(rootErrorsOption));
    parameters.setFinalLineBreak(!parser.isSet(noFinalLineBreakOption));
    // --password-mask goes first, so giving --masked-passwords with it changes nothing. The
    // pattern is anchored at both ends: "****" passes, "***" and "****x" do not.
    if (parser.isSet(maskOption)) {
        static const QRegularExpression stars(QStringLiteral("^\\*{4,}$"));
        if (!stars.match(parser.value(maskOption)).hasMatch())
            return fail(QStringLiteral("--password-mask is four or more *, not '%1'").arg(parser.value(maskOption)));
        parameters.setPasswordMask(parser.value(maskOption));
    } else if (parser.isSet(maskedOption)) {
        parameters.setPasswordMask(QStringLiteral("******"));
    }
    if (!parameters.setNumbering(parser.value(numberingOption)))
        return fail(QStringLiteral("bad --numbering '%1'").arg(parser.value(numberingOption)));
    FaultList faults;
    StateFile state;
    // The second reading of the file, this time with errors reported. Its options were merged into
    // the arguments above; here its parameters are taken, and its faults further down.
    if (parser.isSet(stateOption)) {
        QString error;
        if (!StateFile::load(parser.value(stateOption), &state, &error))
            return fail(error);
        parameters.setParameters(state.parameters);
    } else {
        parameters.setParameters(CameraParameters::bareCamera());
    }
    if (parser.isSet(groupSettingsOption)) {
        // The group's own settings stand before its image sources, unless the state has them.
        QList<CameraParameters::Parameter> all;
        for (const CameraParameters::Parameter &setting : imageGroupSettings()) {
            // Without this test a name would be listed twice. If the state has Image.MaxViewers as
            // 5, the built-in 20 is left out and the 5 stays in its place among the state's own
            // parameters.
            if (!parameters.contains(setting.name))
                all.append(setting);
        }
        all += parameters.parameters();
        // Replaces the whole list, which is why all has to include the existing parameters by now.
        parameters.setParameters(all);
        parameters.setProperties(cameraProperties());
    }
    // values() returns the options in the order of the merged arguments, so limits from the state
    // file are applied before those from the command line.
    for (const QString &option : parser.values(maxObjectsOption)) {
        QList<std::pair<QString, int>> maxima;
        QString error;
        if (!parseMaxObjects(option, &maxima, &error))
            return fail(error);
        for (const auto &[templateName, most] : maxima)
            parameters.setMaxObjects(templateName, most);
    }
    // Command-line faults come first, so they win over the state file's.
    for (const QString &option : parser.values(faultOption)) {
        QString error;
        const auto fault = Fault::parseOption(option, &error);
        if (!fault)
            return fail(error);
        faults.append(*fault);
    }
    for (const Fault &fault : state.faults)
        faults.append(fault);

    // Declared before the servers, which keep a pointer to it. Locals are destroyed in reverse
    // order, so the log outlives them.
    QFile log;
    if (parser.isSet(logOption)) {
        // For a named file the comma expression sets the name before it opens, and Append keeps
        // the lines of earlier runs. Standard error is opened unbuffered so that each line appears
        // at once.
        const bool opened = parser.value(logOption) == u"-"
            ? log.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered)
            : (log.setFileName(parser.value(logOption)), log.open(QIODevice::WriteOnly | QIODevice::Append));
        if (!opened)
            return fail(QStringLiteral("cannot open log %1: %2").arg(parser.value(logOption), log.errorString()));
    }

    // Each camera a listening socket and its connections: many cameras need more
    // descriptors than the usual soft limit.
    if (cameraCount > 1) {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            // A process may raise its soft limit up to the hard one without privileges, for
            // example from 1024 to 4096. The result is not checked: if it fails, the cameras start
            // under the old limit, and running out of descriptors shows up later.
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }

    // Set up in full before the loop below, as each CameraServer is constructed from it.
    HttpAuth auth(authMode, parser.value(userOption), password);
    auth.setNonceLifetime(nonceLifetimeMs);
    auth.setNonceUses(nonceUses);
    auth.setDigestQop(!parser.isSet(noQopOption));
    // Every camera its own copy of the parameters, its login state and connections; all
    // of them one log.
    std::vector<std::unique_ptr<CameraParameters>> cameras;
    // Must stay declared after cameras: each server holds a plain pointer to its parameters, and
    // the reverse order of destruction takes the servers down first.
    std::vector<std::unique_ptr<CameraServer>> servers;
    cameras.reserve(size_t(cameraCount));
    servers.reserve(size_t(cameraCount));
    for (int i = 0; i < cameraCount; ++i) {
        auto own = std::make_unique<CameraParameters>(parameters);
        // own.get() lends the pointer and ownership goes to cameras below. Moving the unique_ptr
        // does not move the object it points to, so the server's pointer stays valid.
        auto server = std::make_unique<CameraServer>(own.get(), auth);
        server->setLimits(limits);
        server->setFaults(faults);
        // Here go only the faults and options the state file held, whereas setFaults above gets
        // the merged list with the command line's in front.
        server->setStateFaults(state.faults);
        server->setStateOptions(state.options);
        server->setSaveStatePath(parser.value(saveStateOption));
        if (log.isOpen())
            server->setLog(&log);
        server->setLogPort(cameraCount > 1);
        server->setSharedPort(parser.isSet(sharedPortOption));
        if (!tls.isNull())
            server->setTls(tls);
        cameras.push_back(std::move(own));
        servers.push_back(std::move(server));
    }

    // Done once the vector is complete and before any port is announced, so a caller may send a
    // signal as soon as it reads the first line of output. A signal that comes before exec() is
    // not lost: its byte waits in the socket until the event loop starts.
    if (!catchSignals(&app, servers))
        return fail(QStringLiteral("cannot catch signals"));
    // An IPv6 address needs brackets to keep its colons apart from the one before the port: "::1"
    // is printed as "[::1]:8080".
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? u'[' + address.toString() + u']' : address.toString();
    for (int i = 0; i < cameraCount; ++i) {
        // With --port 8000 the third camera, i = 2, gets 8002. With 0 each one asks for any free
        // port, so their numbers need not be consecutive.
        const uint cameraPort = port == 0 ? 0 : port + uint(i);
        QString error;
        // One port that cannot be had ends the whole program, even if earlier cameras already
        // listen and their lines are printed. This path returns before the event loop and the
        // saveState calls.
        if (!servers[size_t(i)]->start(address, quint16(cameraPort), &error)) {
            std::fprintf(stderr, "kestrune-camera: cannot listen on %s port %u: %s\n",
                         qPrintable(address.toString()), cameraPort, qPrintable(error));
            return 1;
        }
        // Prints the port the server reports and not cameraPort, which is 0 when the system was
        // left to choose. The lines come in the order of the cameras.
        std::printf("Listening on %s:%u\n", qPrintable(host), unsigned(servers[size_t(i)]->port()));
    }
    // Output to a pipe or file is held in a buffer, so without the flush a caller waiting for
    // these lines would see nothing while the event loop runs.
    std::fflush(stdout);
    // Fractions count: 0.5 gives 500 ms. The timer uses the same quit() as a signal, so the state
    // is saved on this way out too.
    if (exitAfter > 0)
        QTimer::singleShot(qint64(exitAfter * 1000), &app, &QCoreApplication::quit);

    const int status = app.exec();
    // Reached after a signal as well as after the timer. The first state that cannot be saved ends
    // the loop and turns the exit status into 1.
    for (const auto &server : servers) {
        QString error;
        if (!server->saveState(&error)) {
            std::fprintf(stderr, "kestrune-camera: %s\n", qPrintable(error));
            return 1;
        }
    }
    return status;
}
