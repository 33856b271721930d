// Capture, reset and replay against a simulated camera that misbehaves on one request,
// or on all of them: every failure must be reported, nothing else may go wrong with it.

#include <QDir>
#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "camerasim.h"
#include "testutil.h"
#include <Kestrune/config.h>
#include <Kestrune/kestrune.h>

using Controller = Kestrune::Kestrune;

namespace {

// Credentials that must never show up in a reported URL or error text.
const QString User = QStringLiteral("admin");
const QString Password = QStringLiteral("pw:s3cret@x");
const QString RightPassword = QStringLiteral("right-one");

const QString Cgi = QStringLiteral("/axis-cgi/admin/param.cgi?");

// The stable phrases an error text starts with.
const QStringList Phrases = {"camera unreachable", "camera did not answer", "login refused", "HTTP ",
                             "camera refused the request", "unexpected answer", "network error"};


// The camera that capture and reset run on.
const QList<QPair<QString, QString>> &filledCamera()
{
    static const QList<QPair<QString, QString>> parameters = {
        {"Image.I0.Appearance.Resolution", "1920x1080"},
        {"Motion.M0.Name", "front"},
        {"Motion.M0.Top", "50"},
        {"Motion.M3.Name", "back"},
        {"EventServers.TCP.T0.Name", "Recorder"},
        {"EventServers.TCP.T0.Address", "192.0.2.10"},
        {"EventServers.TCP.T0.Port", "8000"},
        {"EventServers.TCP.T1.Name", "Backup"},
        {"EventServers.TCP.T1.Address", "192.0.2.11"},
        {"EventServers.TCP.T1.Port", "8001"},
        {"Event.E0.Name", "Alarm"},
        {"Event.E0.Enabled", "yes"},
        {"Event.E0.Actions.A0.Protocol", "TCP"},
        {"Event.E0.Actions.A0.Name", "Notify"},
        {"Event.E0.Actions.A1.Protocol", "TCP"},
        {"Event.E0.Actions.A1.Name", "Second"},
        {"Event.E1.Name", "Other"},
        {"Event.E1.Actions.A0.Protocol", "TCP"},
        {"Event.E1.Actions.A0.Name", "Third"},
    };
    return parameters;
}

// The captured file of filledCamera(), one block per object, in file order.
const QList<QPair<QString, QByteArray>> &capturedBlocks()
{
    static const QList<QPair<QString, QByteArray>> blocks = {
        {"Image", " <Image>\n  <Resolution>1920x1080</Resolution>\n </Image>\n"},
        {"M0", " <Motion>\n  <Name>front</Name>\n  <Top>50</Top>\n </Motion>\n"},
        {"M3", " <Motion>\n  <Name>back</Name>\n </Motion>\n"},
        {"T0", " <EventServer>\n  <Address>192.0.2.10</Address>\n  <Name>Recorder</Name>\n  <Port>8000</Port>\n </EventServer>\n"},
        {"T1", " <EventServer>\n  <Address>192.0.2.11</Address>\n  <Name>Backup</Name>\n  <Port>8001</Port>\n </EventServer>\n"},
        {"E0", " <Event>\n  <Enabled>yes</Enabled>\n  <Name>Alarm</Name>\n </Event>\n"},
        {"E1", " <Event>\n  <Name>Other</Name>\n </Event>\n"},
        {"E0.A0", " <Action>\n  <Name>Notify</Name>\n  <Protocol>TCP</Protocol>\n </Action>\n"},
        {"E0.A1", " <Action>\n  <Name>Second</Name>\n  <Protocol>TCP</Protocol>\n </Action>\n"},
        {"E1.A0", " <Action>\n  <Name>Third</Name>\n  <Protocol>TCP</Protocol>\n </Action>\n"},
    };
    return blocks;
}

QByteArray capturedFileWithout(const QStringList &lost)
{
    QByteArray body;
    for (const auto &block : capturedBlocks()) {
        if (!lost.contains(block.first))
            body += block.second;
    }
    return body.isEmpty() ? QByteArray("<Camera/>\n") : "<Camera>\n" + body + "</Camera>\n";
}

const QStringList CaptureRequests = {
    "action=list&group=Image.I0.Appearance.Resolution",
    "action=list&group=Image.I0.Appearance.Resolution",
    "action=list&group=Motion.*.Name",
    "action=list&group=Motion.M0",
    "action=list&group=Motion.M3",
    "action=list&group=EventServers.TCP.*.Name",
    "action=list&group=EventServers.TCP.T0",
    "action=list&group=EventServers.TCP.T1",
    "action=list&group=Event.*.Name",
    "action=list&group=Event.E0",
    "action=list&group=Event.E1",
    "action=list&group=Event.*.Actions.*.Protocol",
    "action=list&group=Event.E0.Actions",
    "action=list&group=Event.E1.Actions",
};

const QStringList ResetRequests = {
    "action=list&group=Motion",
    "action=remove&group=Motion.M0",
    "action=remove&group=Motion.M3",
    "action=list&group=EventServers.TCP",
    "action=remove&group=EventServers.TCP.T0",
    "action=remove&group=EventServers.TCP.T1",
    "action=list&group=Event",
    "action=remove&group=Event.E0",
    "action=remove&group=Event.E1",
};

const QByteArray ReplayFile = "<Camera>\n"
                              " <Image>\n  <Resolution>1280x720</Resolution>\n </Image>\n"
                              " <EventServer>\n  <Address>192.0.2.10</Address>\n  <Name>Recorder</Name>\n  <Port>8000</Port>\n </EventServer>\n"
                              " <EventServer>\n  <Address>192.0.2.11</Address>\n  <Name>Backup</Name>\n  <Port>8001</Port>\n </EventServer>\n"
                              " <Motion>\n  <Name>W1</Name>\n  <Top>10</Top>\n </Motion>\n"
                              " <Motion>\n  <Name>W2</Name>\n </Motion>\n"
                              " <Event>\n  <Enabled>yes</Enabled>\n  <Name>Alarm</Name>\n </Event>\n"
                              " <Action>\n  <Name>Notify</Name>\n  <Protocol>TCP</Protocol>\n </Action>\n"
                              " <Action>\n  <Name>Second</Name>\n  <Protocol>TCP</Protocol>\n </Action>\n"
                              "</Camera>\n";

const QStringList ReplayRequests = {
    "action=update&group=Image.I0.Appearance.Resolution=1280x720",
    "action=add&group=EventServers.TCP&template=tcp_config&EventServers.TCP.T.Address=192.0.2.10"
    "&EventServers.TCP.T.Name=Recorder&EventServers.TCP.T.Port=8000",
    "action=add&group=EventServers.TCP&template=tcp_config&EventServers.TCP.T.Address=192.0.2.11"
    "&EventServers.TCP.T.Name=Backup&EventServers.TCP.T.Port=8001",
    "action=add&group=Motion&template=motion&Motion.M.Name=W1&Motion.M.Top=10",
    "action=add&group=Motion&template=motion&Motion.M.Name=W2",
    "action=add&group=Event&template=event&Event.E.Enabled=yes&Event.E.Name=Alarm",
    "action=add&group=Event.E0.Actions&template=tcpaction&Event.E0.Actions.A.Name=Notify&Event.E0.Actions.A.Protocol=TCP",
    "action=add&group=Event.E0.Actions&template=tcpaction&Event.E0.Actions.A.Name=Second&Event.E0.Actions.A.Protocol=TCP",
};

// What a full replay leaves on a bare camera, one entry per object.
const QStringList ReplayedObjects = {"Action:Notify", "Action:Second", "Event:Alarm", "Image:1280x720",
                                     "Motion:W1",     "Motion:W2",     "Server:Backup", "Server:Recorder"};

// How the library must take a fault.
enum class Outcome {
    Fails,     // the request failed
    ListEmpty, // "# Error" body: a list request finds nothing, a change request failed
    Normal,    // a slow answer within the time-out: nothing failed
};

struct Mode {
    const char *name;
    QString mode;
    Outcome outcome;
    QString phrase; // start of the error text; empty: any stable phrase
    bool onLists;   // also run on list requests
};

const QList<Mode> &modes()
{
    static const QList<Mode> all = {
        {"HTTP 500", "status:500", Outcome::Fails, "HTTP 500", true},
        {"HTTP 503", "status:503", Outcome::Fails, "HTTP 503", true},
        {"HTTP 404", "status:404", Outcome::Fails, "HTTP 404", true},
        {"HTTP 401", "status:401", Outcome::Fails, "login refused", true},
        {"HTTP 403", "status:403", Outcome::Fails, "login refused", true},
        {"error body", "error", Outcome::ListEmpty, "camera refused the request", true},
        {"slow answer", "delay:100", Outcome::Normal, QString(), true},
        // Held until the library has given up, however slow the machine.
        {"answer after the time-out", "held", Outcome::Fails, "camera did not answer", true},
        {"hang", "hang", Outcome::Fails, "camera did not answer", true},
        {"close", "close", Outcome::Fails, "network error", true},
        {"half close", "halfclose", Outcome::Fails, "network error", true},
        // A 200 that is no reply of the CGI (binary bytes, a web page, no acknowledgement of
        // a change) did not do what was asked: it is a failure like any other.
        {"garbage", "garbage", Outcome::Fails, QString(), true},
        {"html page", "html", Outcome::Fails, QString(), true},
        // A huge body of well-formed lines is a valid list reply (see tst_hostile); to a
        // change request it is no acknowledgement.
        {"huge body", "huge:200000", Outcome::Fails, QString(), false},
        // The parameter CGI always writes a body: an answer without one is no result.
        {"HTTP 204", "status:204", Outcome::Fails, "HTTP 204", true},
        {"empty body", "empty", Outcome::Fails, "unexpected answer", true},
        // Not followed, to a closed loopback port: the answer would be another host's.
        {"redirect", "redirect:127.0.0.1:1", Outcome::Fails, "HTTP 302", true},
    };
    return all;
}

struct Site {
    const char *name;
    QStringList patterns;    // the last one gets the mode; any before it let one request through
    bool isList;             // the faulted requests are list requests
    QStringList failed;      // queries of the failed requests, in order
    QStringList cascade;     // queries that fail in turn ("# Error" from the camera), in order after
    QStringList skipped;     // capture and reset: requests that must then not be sent
    QStringList lost;        // capture: blocks missing from the file; reset: objects left on the camera;
                             // replay: objects missing on the camera
    bool objectList = false; // the faulted request lists one object the count found
};

QStringList without(const QStringList &list, const QStringList &removed)
{
    QStringList result;
    for (const QString &item : list) {
        if (!removed.contains(item))
            result.append(item);
    }
    return result;
}

const QList<Site> &captureSites()
{
    static const QList<Site> sites = {
        {"on the first count request", {"group=Image=%1"}, true, {CaptureRequests.at(0)}, {},
         {CaptureRequests.at(1)}, {"Image"}},
        {"on the image listing", {"group=Image=delay:0*1", "group=Image=%1"}, true, {CaptureRequests.at(1)}, {}, {}, {"Image"}, true},
        {"on the window count", {"group=Motion.*=%1"}, true, {CaptureRequests.at(2)}, {},
         {CaptureRequests.at(3), CaptureRequests.at(4)}, {"M0", "M3"}},
        {"on one window's list", {"re:group=Motion\\.M3$=%1"}, true, {CaptureRequests.at(4)}, {}, {}, {"M3"}, true},
        {"on the server count", {"group=EventServers.TCP.*=%1"}, true, {CaptureRequests.at(5)}, {},
         {CaptureRequests.at(6), CaptureRequests.at(7)}, {"T0", "T1"}},
        {"on one event's list", {"re:group=Event\\.E1$=%1"}, true, {CaptureRequests.at(10)}, {}, {}, {"E1"}, true},
        {"on the action count", {"group=Event.*.Actions=%1"}, true, {CaptureRequests.at(11)}, {},
         {CaptureRequests.at(12), CaptureRequests.at(13)}, {"E0.A0", "E0.A1", "E1.A0"}},
        {"on one event's actions", {"group=Event.E0.Actions=%1"}, true, {CaptureRequests.at(12)}, {}, {}, {"E0.A0", "E0.A1"}, true},
        {"on every request", {"param.cgi=%1"}, true,
         {CaptureRequests.at(0), CaptureRequests.at(2), CaptureRequests.at(5), CaptureRequests.at(8), CaptureRequests.at(11)},
         {}, without(CaptureRequests, {CaptureRequests.at(0), CaptureRequests.at(2), CaptureRequests.at(5),
                                       CaptureRequests.at(8), CaptureRequests.at(11)}),
         {"Image", "M0", "M3", "T0", "T1", "E0", "E1", "E0.A0", "E0.A1", "E1.A0"}},
    };
    return sites;
}

const QList<Site> &resetSites()
{
    static const QList<Site> sites = {
        {"on the window listing", {"action=list&group=Motion=%1"}, true, {ResetRequests.at(0)}, {},
         {ResetRequests.at(1), ResetRequests.at(2)}, {"Motion.M0", "Motion.M3"}},
        {"on one window's remove", {"remove&group=Motion.M0=%1"}, false, {ResetRequests.at(1)}, {}, {}, {"Motion.M0"}},
        {"on the server listing", {"action=list&group=EventServers=%1"}, true, {ResetRequests.at(3)}, {},
         {ResetRequests.at(4), ResetRequests.at(5)}, {"EventServers.TCP.T0", "EventServers.TCP.T1"}},
        {"on the last remove", {"remove&group=Event.E1=%1"}, false, {ResetRequests.at(8)}, {}, {}, {"Event.E1"}},
        {"on every remove", {"action=remove=%1"}, false,
         {ResetRequests.at(1), ResetRequests.at(2), ResetRequests.at(4), ResetRequests.at(5), ResetRequests.at(7),
          ResetRequests.at(8)},
         {}, {}, {"Event.E0", "Event.E1", "EventServers.TCP.T0", "EventServers.TCP.T1", "Motion.M0", "Motion.M3"}},
    };
    return sites;
}

const QList<Site> &replaySites()
{
    static const QList<Site> sites = {
        {"on the image update", {"action=update=%1"}, false, {ReplayRequests.at(0)}, {}, {}, {"Image:1280x720"}},
        {"on the first server", {"T.Name=Recorder=%1"}, false, {ReplayRequests.at(1)}, {}, {}, {"Server:Recorder"}},
        {"on one window", {"M.Name=W2=%1"}, false, {ReplayRequests.at(4)}, {}, {}, {"Motion:W2"}},
        // Without the event the camera refuses the actions too.
        {"on the event", {"template=event=%1"}, false, {ReplayRequests.at(5)}, {ReplayRequests.at(6), ReplayRequests.at(7)}, {},
         {"Event:Alarm", "Action:Notify", "Action:Second"}},
        {"on the last action", {"A.Name=Second=%1"}, false, {ReplayRequests.at(7)}, {}, {}, {"Action:Second"}},
        {"on every request", {"param.cgi=%1"}, false, ReplayRequests, {}, {}, ReplayedObjects},
    };
    return sites;
}

// After one refused login, the network stack answers a later challenge from its own
// credential cache and wants to send the change again; the library cannot tell that from
// a connection that closed after the camera applied it, so such a change is reported as
// one the camera may have applied. Either way it failed, and was sent once.
QString laterChangePhrase(const QString &phrase)
{
    return phrase.startsWith(QLatin1String("login refused")) ? QString() : phrase;
}

bool faultMatches(const QString &pattern, const QString &request)
{
    if (pattern.startsWith(QLatin1String("re:")))
        return QRegularExpression(pattern.mid(3)).match(request).hasMatch();
    return request.contains(pattern);
}

QString queryOf(const QString &request)
{
    const qsizetype at = request.indexOf(Cgi);
    return at < 0 ? request : request.mid(at + Cgi.size());
}

// The camera's parameters as it wrote them back on its way out, by name: read after
// stop(), so that no fault touches the check.
QMap<QString, QString> finalState(CameraSim &camera, const QString &initialState)
{
    camera.stop();
    QByteArray json = readFile(camera.statePath());
    if (json.isEmpty())
        json = readFile(initialState);
    QMap<QString, QString> parameters;
    const QJsonArray list = QJsonDocument::fromJson(json).object().value(QLatin1String("parameters")).toArray();
    for (const QJsonValue &entry : list)
        parameters.insert(entry[QLatin1String("name")].toString(), entry[QLatin1String("value")].toString());
    return parameters;
}

// The objects of the groups a reset empties, as "Motion.M0" and "EventServers.TCP.T1".
QStringList resettableObjects(const QMap<QString, QString> &state)
{
    QStringList objects;
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('.'));
        QString object;
        if ((parts.value(0) == QLatin1String("Motion") || parts.value(0) == QLatin1String("Event")) && parts.size() > 2)
            object = parts.mid(0, 2).join(QLatin1Char('.'));
        else if (parts.value(0) == QLatin1String("EventServers") && parts.size() > 3)
            object = parts.mid(0, 3).join(QLatin1Char('.'));
        if (!object.isEmpty() && !objects.contains(object))
            objects.append(object);
    }
    objects.sort();
    return objects;
}

// What a replay left on the camera, as in ReplayedObjects.
QStringList replayedObjects(const QMap<QString, QString> &state)
{
    QStringList objects;
    static const QRegularExpression name(
        QStringLiteral("^(Motion|EventServers\\.TCP|Event)\\.[A-Z]\\d+\\.(Actions\\.A\\d+\\.)?Name$"));
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        const QRegularExpressionMatch match = name.match(it.key());
        if (!match.hasMatch())
            continue;
        const QString kind = !match.captured(2).isEmpty() ? QStringLiteral("Action")
            : match.captured(1) == QLatin1String("Event") ? QStringLiteral("Event")
            : match.captured(1) == QLatin1String("Motion") ? QStringLiteral("Motion")
                                                           : QStringLiteral("Server");
        objects.append(kind + QLatin1Char(':') + it.value());
    }
    objects.append(QStringLiteral("Image:") + state.value(QStringLiteral("Image.I0.Appearance.Resolution")));
    objects.sort();
    return objects;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void faults_data();
    void faults();

private:
    int m_cases = 0;
};

void TestFaults::initTestCase()
{
    installRecordingHandler();
}

void TestFaults::cleanupTestCase()
{
    qInstallMessageHandler(nullptr);
    qInfo("%d fault cases ran", m_cases);
}

void TestFaults::faults_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("options");       // camera arguments: faults and authentication
    QTest::addColumn<QString>("password");          // what the controller logs in with
    QTest::addColumn<QStringList>("patterns");      // fault patterns, for reading the log
    QTest::addColumn<QStringList>("failed");        // queries that must be reported, in order
    QTest::addColumn<QStringList>("phrases");       // how each of them starts
    QTest::addColumn<QStringList>("expectedRequests");
    QTest::addColumn<QStringList>("lost");

    // CTest runs the three operations as three tests, side by side.
    const QString only = qEnvironmentVariable("KESTRUNE_FAULTS_OPERATION");
    auto wanted = [&only](const QString &operation) { return only.isEmpty() || only == operation; };

    auto addSites = [&wanted](const QString &operation, const QList<Site> &sites, const QStringList &allRequests) {
        if (!wanted(operation))
            return;
        for (const Mode &mode : modes()) {
            for (const Site &site : sites) {
                if (site.isList && !mode.onLists)
                    continue;
                // Time-outs on every request are the hang rows' part: these would only be slow.
                if ((mode.mode.startsWith(QLatin1String("delay:")) || mode.mode == QLatin1String("held"))
                    && QByteArray(site.name).startsWith("on every"))
                    continue;
                QStringList options;
                QStringList patterns;
                for (const QString &pattern : site.patterns) {
                    options << QStringLiteral("--fault") << pattern.arg(mode.mode);
                    patterns << pattern.left(pattern.lastIndexOf(QLatin1Char('=')));
                }
                // "# Error" for a count means an empty group; for an object the count
                // found, or a change, it is a failure.
                const bool fails = mode.outcome == Outcome::Fails
                    || (mode.outcome == Outcome::ListEmpty && (!site.isList || site.objectList));
                const bool loses = fails || mode.outcome == Outcome::ListEmpty;
                QStringList failed;
                QStringList phrases;
                if (fails) {
                    for (const QString &query : site.failed) {
                        failed << query;
                        phrases << (failed.size() > 1 && !site.isList ? laterChangePhrase(mode.phrase) : mode.phrase);
                    }
                }
                if (loses) {
                    for (const QString &query : site.cascade) {
                        failed << query;
                        phrases << QStringLiteral("camera refused the request");
                    }
                }
                const QStringList expectedRequests = loses ? without(allRequests, site.skipped) : allRequests;
                QStringList lost = loses ? site.lost : QStringList();
                QTest::addRow("%s: %s %s", qPrintable(operation), mode.name, site.name)
                    << operation << options << Password << patterns << failed << phrases << expectedRequests << lost;
            }
        }
    };
    addSites(QStringLiteral("capture"), captureSites(), CaptureRequests);
    addSites(QStringLiteral("reset"), resetSites(), ResetRequests);
    addSites(QStringLiteral("replay"), replaySites(), ReplayRequests);

    // Wrong credentials: the camera itself refuses every request.
    const QStringList captureCounts = {CaptureRequests.at(0), CaptureRequests.at(2), CaptureRequests.at(5),
                                       CaptureRequests.at(8), CaptureRequests.at(11)};
    const QStringList resetLists = {ResetRequests.at(0), ResetRequests.at(3), ResetRequests.at(6)};
    for (const QString &auth : {QStringLiteral("basic"), QStringLiteral("digest")}) {
        const QStringList options = {"--auth", auth, "--user", User};
        if (wanted(QStringLiteral("capture"))) {
            QTest::addRow("capture: wrong password, %s", qPrintable(auth))
                << QStringLiteral("capture") << options << QStringLiteral("wrong") << QStringList() << captureCounts
                << QStringList(captureCounts.size(), QStringLiteral("login refused")) << captureCounts
                << QStringList{"Image", "M0", "M3", "T0", "T1", "E0", "E1", "E0.A0", "E0.A1", "E1.A0"};
        }
        if (wanted(QStringLiteral("reset"))) {
            QTest::addRow("reset: wrong password, %s", qPrintable(auth))
                << QStringLiteral("reset") << options << QStringLiteral("wrong") << QStringList() << resetLists
                << QStringList(resetLists.size(), QStringLiteral("login refused")) << resetLists
                << QStringList{"Event.E0", "Event.E1", "EventServers.TCP.T0", "EventServers.TCP.T1", "Motion.M0", "Motion.M3"};
        }
        if (wanted(QStringLiteral("replay"))) {
            QStringList phrases = {QStringLiteral("login refused")};
            while (phrases.size() < ReplayRequests.size())
                phrases.append(laterChangePhrase(phrases.first()));
            QTest::addRow("replay: wrong password, %s", qPrintable(auth))
                << QStringLiteral("replay") << options << QStringLiteral("wrong") << QStringList() << ReplayRequests
                << phrases << ReplayRequests << ReplayedObjects;
        }
    }
}

void TestFaults::faults()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, options);
    QFETCH(QString, password);
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, phrases);
    QFETCH(QStringList, expectedRequests);
    QFETCH(QStringList, lost);
    ++m_cases;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A bare camera for a replay, a filled one otherwise.
    const QString state = dir.filePath(QStringLiteral("state.json"));
    QVERIFY(writeFile(state, operation == QLatin1String("replay") ? cameraState({{"Image.I0.Appearance.Resolution", "1920x1080"}})
                                                                  : cameraState(filledCamera())));
    const QStringList arguments = options + QStringList{QStringLiteral("--state"), state};
    CameraSim camera;
    QVERIFY(camera.start(arguments, RightPassword));

    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), password, User);
    // A short time-out where a request is never answered in time; the library's own bound,
    // far beyond any answer, everywhere else.
    const bool waitedOut = std::any_of(options.begin(), options.end(), [](const QString &option) {
        return option.endsWith(QLatin1String("=hang")) || option.endsWith(QLatin1String("=held"));
    });
    if (waitedOut)
        controller.setRequestTimeout(2000);
    QSignalSpy failures(&controller, &Controller::requestFailed);
    QSignalSpy captured(&controller, &Controller::getConfigFinished);
    QSignalSpy captureError(&controller, &Controller::getConfigError);
    QSignalSpy drained(&controller, &Controller::requestsFinished);
    QSignalSpy progress(&controller, &Controller::requestProgress);

    // A good file from an earlier capture, where the new one is saved.
    const QString saved = dir.filePath(QStringLiteral("camera.xml"));
    const QByteArray previous = "<Camera>\n <Motion>\n  <Name>earlier</Name>\n </Motion>\n</Camera>\n";
    QVERIFY(writeFile(saved, previous));
    const QString replayPath = dir.filePath(QStringLiteral("replay.xml"));
    QVERIFY(writeFile(replayPath, ReplayFile));

    recordedMessages().clear();
    if (operation == QLatin1String("capture")) {
        // The document of the earlier file is current until a capture succeeds.
        QVERIFY(controller.setConfig(saved));
        controller.getConfig();
    } else if (operation == QLatin1String("reset")) {
        controller.resetConfig();
    } else {
        QVERIFY(controller.setConfig(replayPath));
        QCOMPARE(controller.pendingRequests().size(), ReplayRequests.size());
        controller.startRequests();
    }
    // The operation has returned, whatever the camera did.

    // The requests that reached the camera: the expected ones, in order, apart from the
    // faulted ones (an answer after the time-out is logged late, a closed connection may
    // be tried again by the transport) and the challenges of an authentication round.
    auto faulted = [&patterns](const QString &request) {
        return std::any_of(patterns.begin(), patterns.end(), [&request](const QString &p) { return faultMatches(p, request); });
    };
    QStringList sent;
    for (const CameraSim::LogEntry &entry : camera.log()) {
        if (faulted(entry.request) || (password != Password && entry.status == 401))
            continue;
        sent.append(queryOf(entry.request));
    }
    QStringList expectedSent;
    for (const QString &query : expectedRequests) {
        if (!faulted(Cgi + query) || password != Password)
            expectedSent.append(query);
    }
    if (password != Password)
        expectedSent.clear(); // every request refused: only challenges are logged
    QCOMPARE(sent, expectedSent);
    for (const QString &query : expectedRequests) {
        if (faulted(Cgi + query))
            QTRY_VERIFY_WITH_TIMEOUT(camera.requests().contains(QStringLiteral("/axis-cgi/admin/param.cgi?") + query), 30000);
    }
    if (password != Password) {
        QStringList challenged;
        for (const CameraSim::LogEntry &entry : camera.log()) {
            if (challenged.isEmpty() || challenged.last() != queryOf(entry.request))
                challenged.append(queryOf(entry.request));
        }
        QCOMPARE(challenged, expectedRequests);
    }

    if (operation == QLatin1String("capture")) {
        // A complete capture replaces the earlier file; after a failed one, the earlier
        // document is still the current one.
        const QByteArray expected = captured.count() == 1 ? capturedFileWithout(lost) : previous;
        QCOMPARE(captured.count() + captureError.count(), 1);
        QVERIFY(controller.saveConfig(saved));
        const QByteArray file = readFile(saved);
        QCOMPARE(file, expected);
        QDomDocument document;
        QVERIFY(document.setContent(file));
        Kestrune::Config config;
        QVERIFY(config.processConfig(saved));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"camera.xml", "replay.xml", "state.json"}));
    } else if (operation == QLatin1String("reset")) {
        QCOMPARE(drained.count(), 0);
        QCOMPARE(captured.count() + captureError.count(), 0);
        QVERIFY(recordedMessages().contains(QLatin1String("Parameter resetted!")));
        QStringList left = lost;
        left.sort();
        QCOMPARE(resettableObjects(finalState(camera, state)), left);
    } else {
        QCOMPARE(drained.count(), 1);
        QCOMPARE(captured.count() + captureError.count(), 0);
        QCOMPARE(progress.count(), ReplayRequests.size());
        QCOMPARE(progress.last().at(0).toInt(), ReplayRequests.size());
        QCOMPARE(progress.last().at(1).toInt(), ReplayRequests.size());
        QVERIFY(controller.pendingRequests().isEmpty());
        QVERIFY(recordedMessages().contains(QLatin1String("All requests done!")));
        QStringList expected = without(ReplayedObjects, lost);
        if (lost.contains(QLatin1String("Image:1280x720")))
            expected.append(QStringLiteral("Image:1920x1080"));
        expected.sort();
        QCOMPARE(replayedObjects(finalState(camera, state)), expected);
    }

    // Last, so that the checks above run also where a failure goes unreported.
    // Every failure reported once, in order, with its URL and without credentials.
    const QString prefix = QLatin1String("http://") + camera.address() + Cgi;
    QStringList reported;
    for (const QList<QVariant> &failure : std::as_const(failures)) {
        const QString url = failure.at(0).toString();
        const QString error = failure.at(1).toString();
        QVERIFY2(!url.contains(QLatin1String("s3cret")) && !url.contains(User + QLatin1Char('@'))
                     && !url.contains(QLatin1String("wrong@")),
                 qPrintable(url));
        QVERIFY2(!error.contains(QLatin1String("s3cret")) && !error.contains(QLatin1String("wrong")), qPrintable(error));
        QVERIFY2(url.startsWith(prefix), qPrintable(url));
        reported.append(url.mid(prefix.size()) + QLatin1String(" -> ") + error);
    }
    QStringList reportedQueries;
    for (const QString &report : std::as_const(reported))
        reportedQueries.append(report.section(QLatin1String(" -> "), 0, 0));
    QVERIFY2(reportedQueries == failed,
             qPrintable(QStringLiteral("reported:\n  %1\nexpected:\n  %2").arg(reported.join("\n  "), failed.join("\n  "))));
    for (int i = 0; i < failed.size(); ++i) {
        const QString error = failures.at(i).at(1).toString();
        const bool stable = std::any_of(Phrases.begin(), Phrases.end(), [&error](const QString &p) { return error.startsWith(p); });
        QVERIFY2(stable, qPrintable(error));
        if (!phrases.at(i).isEmpty())
            QVERIFY2(error.startsWith(phrases.at(i)), qPrintable(error + QLatin1String(", expected ") + phrases.at(i)));
    }
    if (operation == QLatin1String("capture")) {
        QCOMPARE(drained.count(), 0);
        if (failed.isEmpty()) {
            QCOMPARE(captureError.count(), 0);
            QCOMPARE(captured.count(), 1);
        } else {
            QCOMPARE(captured.count(), 0);
            QCOMPARE(captureError.count(), 1);
            const QString error = captureError.at(0).at(0).toString();
            QVERIFY2(!error.contains(QLatin1String("s3cret")) && !error.contains(QLatin1String("wrong")), qPrintable(error));
            const QString count = failed.size() == 1 ? QStringLiteral("1 request failed: ")
                                                     : QStringLiteral("%1 requests failed, the first: ").arg(failed.size());
            QVERIFY2(error.startsWith(count + prefix + failed.first()), qPrintable(error));
        }
    }
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
