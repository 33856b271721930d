// Secrets through the tool, against the simulated camera listing passwords masked as real
// cameras do: never lost by a restore, never shown. Each case reads the camera's true
// stored passwords from its state file afterwards, not through the masked CGI.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "camerasim.h"
#include "testutil.h"

namespace {

// Runs the command-line tool as a separate process against simulated cameras and checks three
// things: exit status, printed text and what the camera holds afterwards. A case starts a Camera
// from a parameter list, usually captures or writes a configuration file, runs the tool through
// runCli() and then reads the camera's state with stored(). The cameras' passwords are compared
// through secretsByName(), which keys them by object name, so a restore may hand out other tokens
// and still pass. Output piles up in m_everything across runs until checkNothingShown() searches
// and empties it. Reading the stored state stops the simulator, so requests are examined first.
const QString User = QStringLiteral("operator");
const QString Login = QStringLiteral("S3cr-login");

// Passwords no other text of a run holds.
const QString RecorderPassword = QStringLiteral("rec&Pw 1");
// The punctuation in these passwords makes their encoded forms differ from the plain ones: this
// one becomes cloud%3DPw2 in a URL. A leak in a request line or in markup therefore looks
// different from a leak in plain text, and checkNothingShown() looks for both.
const QString CloudPassword = QStringLiteral("cloud=Pw2");
const QString ActionPassword = QStringLiteral("act'Pw3");
const QString NestedPassword = QStringLiteral("nest<Pw4>");

using Run = ProgramRun;

// Two servers and two actions, each with a password: what a restore must not lose.
Parameters guardedCamera(bool swapped = false)
{
    // Swapping trades only the tokens: the recorder becomes T1 and the cloud server T0, while
    // names, ports and passwords stay with their server. The actions' Server values use the same
    // variables, so notify still points at the recorder either way.
    const QString recorder = swapped ? QStringLiteral("T1") : QStringLiteral("T0");
    const QString cloud = swapped ? QStringLiteral("T0") : QStringLiteral("T1");
    Parameters state {
        {"Image.I0.Appearance.Resolution", "1920x1080"},
        {"EventServers.TCP." + recorder + ".Name", "recorder"},
        {"EventServers.TCP." + recorder + ".Address", "127.0.0.1"},
        {"EventServers.TCP." + recorder + ".Port", "8000"},
        {"EventServers.TCP." + recorder + ".Password", RecorderPassword},
        {"EventServers.TCP." + cloud + ".Name", "cloud"},
        {"EventServers.TCP." + cloud + ".Address", "127.0.0.1"},
        {"EventServers.TCP." + cloud + ".Port", "8001"},
        {"EventServers.TCP." + cloud + ".Password", CloudPassword},
        {"Event.E0.Name", "Alarm"},
        {"Event.E0.Type", "T"},
        {"Event.E0.Enabled", "yes"},
        {"Event.E0.HWInputs", "xxxx"},
        {"Event.E0.Actions.A0.Protocol", "TCP"},
        {"Event.E0.Actions.A0.Name", "notify"},
        {"Event.E0.Actions.A0.Server", recorder},
        {"Event.E0.Actions.A0.Message", "m"},
        {"Event.E0.Actions.A0.Password", ActionPassword},
        {"Event.E0.Actions.A1.Protocol", "TCP"},
        {"Event.E0.Actions.A1.Name", "upload"},
        {"Event.E0.Actions.A1.Server", cloud},
        {"Event.E0.Actions.A1.Message", "u"},
        {"Event.E0.Actions.A1.Auth.Password", NestedPassword},
    };
    // Puts the parameters in key order whatever the tokens are. With swapped set, the T1 entries
    // stand ahead of the T0 ones in the list above.
    std::sort(state.begin(), state.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return state;
}

// Holds no server, event or password, so a restore onto it has to add every object of the file
// anew.
const Parameters BareCamera {{"Image.I0.Appearance.Resolution", "1920x1080"}};

// What a real camera does besides masking its passwords, as the real-like sample has it.
const QStringList RealTraits {QStringLiteral("--charset"), QStringLiteral("iso-8859-1"), QStringLiteral("--name-prefix"),
                              QStringLiteral("root"), QStringLiteral("--digest-without-qop"), QStringLiteral("--root-in-errors"),
                              QStringLiteral("--no-final-line-break"), QStringLiteral("--group-settings")};

// Each secret's value by its object's Name, as a camera holds it whatever its tokens:
// "recorder.Password", "Alarm/notify.Password".
QMap<QString, QString> secretsByName(const QMap<QString, QString> &stored)
{
    // The map is keyed by name, so two objects with the same name and the same password path would
    // fall together and the later one would win. The test states keep their names distinct for
    // this reason.
    QMap<QString, QString> secrets;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // The match is case-sensitive and looks at the end of the key, so Auth.Password counts but
        // a parameter spelled password does not. An entry with an empty value is still kept, so an
        // empty result means that no such parameter exists at all.
        if (!it.key().endsWith(QLatin1String("Password")))
            continue;
        const QStringList parts = it.key().split(QLatin1Char('.'));
        // An action sits four parts deep (Event.E0.Actions.A1), a server three
        // (EventServers.TCP.T0). For a key with fewer than three parts value(2) gives an empty
        // string, so short keys take the three-part branch without an index error.
        const bool action = parts.value(2) == QLatin1String("Actions");
        const QString object = parts.mid(0, action ? 4 : 3).join(QLatin1Char('.'));
        QString name = stored.value(object + QLatin1String(".Name"));
        // Action names are only told apart within their event, so the event's name goes in front.
        // Event.E0.Actions.A1 has the name upload and Event.E0 the name Alarm, which gives
        // Alarm/upload.
        if (action)
            name = stored.value(parts.mid(0, 2).join(QLatin1Char('.')) + QLatin1String(".Name")) + QLatin1Char('/') + name;
        // What follows the object's own parts is kept whole, so a nested parameter stays distinct:
        // Event.E0.Actions.A1.Auth.Password ends up as Alarm/upload.Auth.Password.
        secrets.insert(name + QLatin1Char('.') + parts.mid(action ? 4 : 3).join(QLatin1Char('.')), it.value());
    }
    return secrets;
}

// The expected result of secretsByName() for guardedCamera(), swapped or not. Cases compare the
// whole map, so a lost, altered or additional password fails them alike. It must stay below the
// password constants, since globals of one source file are initialised from top to bottom.
const QMap<QString, QString> AllSecrets {
    {QStringLiteral("recorder.Password"), RecorderPassword},
    {QStringLiteral("cloud.Password"), CloudPassword},
    {QStringLiteral("Alarm/notify.Password"), ActionPassword},
    {QStringLiteral("Alarm/upload.Auth.Password"), NestedPassword},
};

// One simulated camera with a directory of its own, so several can run in the same case without
// sharing a state file.
struct Camera {
    // Declared ahead of sim on purpose: members are destroyed in reverse order, so the simulator
    // goes first and the directory with its state file is removed after it.
    QTemporaryDir dir;
    CameraSim sim;

    // The state file has to exist before the simulator is pointed at it, and a failed write keeps
    // it from starting. Options in extra come after the standard ones and add traits such as
    // masking or a fault.
    bool start(const Parameters &state, const QStringList &extra = {})
    {
        const QString path = dir.filePath(QStringLiteral("state.json"));
        return writeCameraState(path, state)
            && sim.start(QStringList {QStringLiteral("--auth"), QStringLiteral("digest"), QStringLiteral("--user"), User,
                                      QStringLiteral("--state"), path}
                             + extra,
                         Login);
    }
    // The camera's true parameters, from its state file once it stopped.
    QMap<QString, QString> stored() { return sim.stopAndReadState(); }
    // Leaves out the list requests, which only read. Any other request counts as a change,
    // including a reset or a removal, so an empty result means the tool did nothing but list. The
    // cases call this before stored(), which stops the simulator.
    QStringList changes() const
    {
        QStringList requests;
        for (const QString &request : sim.requests()) {
            if (!request.contains(QLatin1String("action=list")))
                requests.append(request);
        }
        return requests;
    }
};

bool ownerOnly(const QString &path)
{
    // Sets exactly mode 0600, replacing whatever mode the file was created with. The result has to
    // be checked, because a file left with wider rights would be refused and the case would then
    // fail for another reason.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// QtTest runs each slot once per row of the function of the same name ending in _data, all on this
// one object. The members therefore live across rows, which is why file and home names are
// numbered.
class TstSecretRestore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void maskedCaptureKeepsNoMask();
    void addedAnewNeedsTheSecret_data();
    void addedAnewNeedsTheSecret();
    void updateKeepsTheCamerasOwn_data();
    void updateKeepsTheCamerasOwn();
    void secretsFollowTheName();
    void untrustedSecretsFile_data();
    void untrustedSecretsFile();
    void neverShown_data();
    void neverShown();
    void echoedRefusalNotShown_data();
    void echoedRefusalNotShown();

private:
    Run runCli(const QStringList &arguments)
    {
        QProcessEnvironment env = toolEnvironment();
        // Each run gets a new, empty home directory (home-1, home-2 and so on), so settings or
        // remembered state of one run cannot decide the outcome of the next. The backup directory
        // set below is shared by all runs.
        const QString home = m_dir.filePath(QStringLiteral("home-%1").arg(++m_homes));
        QDir().mkpath(home);
        setTestHome(env, home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QLatin1String("/config"));
        env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), m_dir.filePath(QStringLiteral("backups")));
        // The login goes in through the environment, so the argument lists in the cases carry no
        // credentials.
        env.insert(QStringLiteral("KESTRUNE_USER"), User);
        env.insert(QStringLiteral("KESTRUNE_PASSWORD"), Login);
        // Gives the run an identity in git's configuration format that does not depend on the
        // account running the tests.
        writeFile(home + QLatin1String("/gitconfig"), "[user]\n\tname = Test\n\temail = test@localhost\n");
        const Run run = runProgram(QStringLiteral(KESTRUNE_CLI_BIN), arguments, env, QString(), 120000);
        // Both streams are collected before the caller sees the status, so the output of failed
        // and refused runs is searched for passwords as well.
        m_everything += run.out + run.err;
        return run;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // A capture of @p camera into @p file.
    bool capture(Camera &camera, const QString &file, const QStringList &extra = {})
    {
        // A failed capture prints the run's description here, because callers only check the
        // returned flag and could not tell the cause from that.
        const Run run = runCli(QStringList {QStringLiteral("capture"), QStringLiteral("--camera"), camera.sim.address(),
                                            QStringLiteral("-o"), file}
                               + extra);
        if (run.status != 0)
            qWarning("%s", qPrintable(describe(run)));
        return run.status == 0;
    }
    // No password of the cameras in anything the tool printed so far.
    void checkNothingShown()
    {
        for (const QString &secret : {RecorderPassword, CloudPassword, ActionPassword, NestedPassword}) {
            // Three spellings are searched: plain, percent-encoded as in a request, and escaped as
            // in XML or HTML. For the recorder these are rec&Pw 1, rec%26Pw%201 and rec&amp;Pw 1.
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
            QVERIFY2(!m_everything.contains(secret) && !m_everything.contains(encoded)
                         && !m_everything.contains(secret.toHtmlEscaped()),
                     qPrintable(secret + QLatin1String(" shown in:\n") + m_everything));
        }
        // Starts the next row with no text, so a password found later comes from that row's own
        // runs.
        m_everything.clear();
    }

    QTemporaryDir m_dir;
    // Counts the runs of the tool and serves only to name their home directories.
    int m_homes = 0;
    // Numbers the files of a row. A case raises it once for its first file and reuses the value
    // for the files that go with it, such as guarded-3.xml and given-3.secrets.
    int m_files = 0;
    // Everything the tool has printed since the last clearing, from both streams.
    QString m_everything;
};

// A camera that lists its passwords masked: the file says which are unknown and holds
// no mask; show says so too.
void TstSecretRestore::maskedCaptureKeepsNoMask()
{
    // Two masks of different length, so recognition cannot rest on one fixed string. The length
    // also names the file: masked-6.xml and masked-5.xml.
    for (const QString &mask : {QStringLiteral("******"), QStringLiteral("*****")}) {
        Camera camera;
        QVERIFY(camera.start(guardedCamera(), {QStringLiteral("--password-mask"), mask}));
        const QString file = path(QStringLiteral("masked-%1.xml").arg(mask.size()));
        QVERIFY(capture(camera, file));
        const QByteArray text = readFile(file);
        // Three asterisks are part of both masks, so this one search covers either of them.
        QVERIFY2(!text.contains("***"), text.constData());
        // Four is the number of passwords in guardedCamera(): one for each of the two servers and
        // the two actions. The nested one is checked by its full path below, since its name inside
        // the object is Auth.Password.
        QCOMPARE(text.count("unknown=\"secret\""), 4);
        QVERIFY(text.contains("<Parameter name=\"Auth.Password\" unknown=\"secret\"/>"));
        const Run show = runCli({QStringLiteral("show"), file});
        QVERIFY2(show.status == 0 && show.out.count(QLatin1String("(unknown)")) == 4, qPrintable(describe(show)));
        // A capture must only read, so the camera still holds its true passwords, not the mask.
        QCOMPARE(secretsByName(camera.stored()), AllSecrets);
    }
    checkNothingShown();
}

void TstSecretRestore::addedAnewNeedsTheSecret_data()
{
    // Not always a command of the tool: prune and replace stand for apply with --prune or
    // --replace. The lambda in the test function turns them into arguments.
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("onEmpty"); // onto a bare camera, else onto the camera itself
    QTest::addColumn<QStringList>("traits");
    QTest::addColumn<bool>("fleet"); // over an inventory of the camera
    // Where onEmpty is false the camera already holds the objects, and the run adds --reset-first.
    // The objects then still have to be added anew, which is what makes their passwords necessary.
    QTest::newRow("reset and replay") << "replay" << false << QStringList() << false;
    QTest::newRow("reset and replay, real-like camera") << "replay" << false << RealTraits << false;
    QTest::newRow("replay") << "replay" << true << QStringList() << false;
    QTest::newRow("apply") << "apply" << true << QStringList() << false;
    QTest::newRow("apply prune") << "prune" << true << QStringList() << false;
    QTest::newRow("apply prune, real-like camera") << "prune" << true << RealTraits << false;
    QTest::newRow("apply replace") << "replace" << true << QStringList() << false;
    QTest::newRow("rollback") << "rollback" << true << QStringList() << false;
    // A fleet's run of each camera ends as the camera's own run does.
    QTest::newRow("fleet, reset and replay") << "replay" << false << QStringList() << true;
    QTest::newRow("fleet, replay") << "replay" << true << QStringList() << true;
    QTest::newRow("fleet, apply prune") << "prune" << true << QStringList() << true;
    QTest::newRow("fleet, apply replace, real-like camera") << "replace" << true << RealTraits << true;
}

// Objects added anew with a secret nobody knows: refused before anything is sent, naming
// each; with --without-secrets added without them (status 7); with --secrets FILE, or
// the secrets file beside, given theirs.
void TstSecretRestore::addedAnewNeedsTheSecret()
{
    QFETCH(QString, command);
    QFETCH(bool, onEmpty);
    QFETCH(QStringList, traits);
    QFETCH(bool, fleet);
    // The source camera masks its passwords in every row, so the captured file never knows them.
    // QFETCH made a local copy, so the row's data stays as it was.
    traits << QStringLiteral("--masked-passwords");
    Camera source;
    QVERIFY(source.start(guardedCamera(), traits));
    const QString file = path(QStringLiteral("guarded-%1.xml").arg(++m_files));
    QVERIFY(capture(source, file));

    // Builds the command line for one target. For a row with prune on a bare camera it gives
    // apply, the file, --prune, --yes, then --camera with the address. Callers append their own
    // options to the returned list.
    const auto arguments = [&](Camera &target) {
        QStringList list;
        if (command == QLatin1String("replay"))
            list = {QStringLiteral("replay"), file};
        else if (command == QLatin1String("rollback"))
            list = {QStringLiteral("rollback"), file};
        else
            list = {QStringLiteral("apply"), file};
        if (command == QLatin1String("prune"))
            list << QStringLiteral("--prune");
        if (command == QLatin1String("replace"))
            list << QStringLiteral("--replace");
        if (!onEmpty)
            list << QStringLiteral("--reset-first");
        list << QStringLiteral("--yes");
        if (!fleet)
            return list + QStringList {QStringLiteral("--camera"), target.sim.address()};
        // The inventory lies in the target's own directory and names just that camera, so each of
        // the three targets below gets a fresh one with its own address.
        const QString inventory = target.dir.filePath(QStringLiteral("site.ini"));
        writeFile(inventory, QStringLiteral("lobby %1\n").arg(target.sim.address()).toUtf8());
        return list + QStringList {QStringLiteral("--inventory"), inventory};
    };

    // Refused, nothing sent, nothing lost.
    Camera refused;
    // In the reset rows this camera starts with all four passwords. A reset sent before the
    // missing secrets were noticed would wipe them, so the check of the stored state below also
    // proves the order of the tool's steps.
    QVERIFY(refused.start(onEmpty ? BareCamera : guardedCamera(), traits));
    const QMap<QString, QString> before = onEmpty ? QMap<QString, QString>() : AllSecrets;
    const Run refusal = runCli(arguments(refused));
    // A fleet whose one camera refused: none succeeded.
    QVERIFY2(refusal.status == (fleet ? 5 : 2), qPrintable(describe(refusal)));
    // A fleet names them in its table, one line for the camera.
    const QString refusalText = fleet ? refusal.out : refusal.err;
    // All four must be named in one run, so the user can supply them together and need not find
    // them one refusal at a time.
    for (const QString &secret : {QStringLiteral("EventServers.TCP.T0.Password"), QStringLiteral("EventServers.TCP.T1.Password"),
                                  QStringLiteral("Event.E0.Actions.A0.Password"), QStringLiteral("Event.E0.Actions.A1.Auth.Password")})
        QVERIFY2(refusalText.contains(fleet ? secret : QStringLiteral("no secret for %1").arg(secret)), qPrintable(describe(refusal)));
    if (!fleet)
        QVERIFY2(refusal.err.contains(QLatin1String("EventServer[recorder].Password")), qPrintable(describe(refusal)));
    QVERIFY2(refusalText.contains(QLatin1String("nothing sent")), qPrintable(describe(refusal)));
    QCOMPARE(refused.changes(), QStringList());
    QCOMPARE(secretsByName(refused.stored()), before);

    // Told to: the objects come without their secrets, and the status says so.
    Camera without;
    // A new camera is needed for each attempt, because reading the stored state of the previous
    // one stopped its simulator.
    QVERIFY(without.start(onEmpty ? BareCamera : guardedCamera(), traits));
    const Run leftOut = runCli(arguments(without) << QStringLiteral("--without-secrets"));
    QVERIFY2(leftOut.status == 7, qPrintable(describe(leftOut)));
    if (fleet) {
        QVERIFY2(leftOut.out.contains(QLatin1String("lobby")) && leftOut.out.contains(QLatin1String("without secrets"))
                     && leftOut.out.contains(QLatin1String("added without their secrets: ")),
                 qPrintable(describe(leftOut)));
        for (const QString &secret : {QStringLiteral("EventServers.TCP.T0.Password"), QStringLiteral("EventServers.TCP.T1.Password"),
                                      QStringLiteral("Event.E0.Actions.A0.Password"), QStringLiteral("Event.E0.Actions.A1.Auth.Password")})
            QVERIFY2(leftOut.out.contains(secret), qPrintable(describe(leftOut)));
    } else {
        QVERIFY2(leftOut.err.contains(QLatin1String("EventServers.TCP.T0.Password (EventServer[recorder].Password) is added without its secret")),
                 qPrintable(describe(leftOut)));
    }
    const QMap<QString, QString> stored = without.stored();
    // Empty means the password parameters are absent, not merely blank. The check for the name
    // recorder that follows shows that the servers were added all the same, so a run that did
    // nothing would not pass.
    QVERIFY(secretsByName(stored).isEmpty());
    QVERIFY(stored.values().contains(QStringLiteral("recorder")));

    // Given in a file: every secret where it belongs, whatever tokens the camera gave.
    const QString given = path(QStringLiteral("given-%1.secrets").arg(m_files));
    // Three entries use the name form and the fourth the parameter path, so both spellings are
    // exercised in one file. The four-argument form of arg() fills all places in one pass, so a
    // percent sign inside a password would not be taken for a place marker.
    QVERIFY(writeFile(given, QStringLiteral("EventServer[recorder].Password=%1\nEventServer[cloud].Password=%2\n"
                                            "Action[Alarm/notify].Password=%3\nEvent.E0.Actions.A1.Auth.Password=%4\n")
                                 .arg(RecorderPassword, CloudPassword, ActionPassword, NestedPassword)
                                 .toUtf8()));
    // The tool accepts a secrets file only with mode 0600, as untrustedSecretsFile() checks.
    QVERIFY(ownerOnly(given));
    Camera filled;
    QVERIFY(filled.start(onEmpty ? BareCamera : guardedCamera(), traits));
    const Run restored = runCli(arguments(filled) << QStringLiteral("--secrets") << given);
    QVERIFY2(restored.status == 0, qPrintable(describe(restored)));
    // Compared by name, so it passes with any tokens but fails if two servers received each
    // other's password.
    QCOMPARE(secretsByName(filled.stored()), AllSecrets);
    checkNothingShown();
}

void TstSecretRestore::updateKeepsTheCamerasOwn_data()
{
    QTest::addColumn<bool>("masked");
    QTest::addColumn<QString>("mode");
    // The column says whether the target masks its passwords; the source always does. In the
    // readable row the target shows a password where the file says unknown, and that alone must
    // not count as a difference.
    QTest::newRow("masked camera") << true << "--prune";
    QTest::newRow("masked camera, replaced") << true << "--replace";
    QTest::newRow("readable camera") << false << "--prune";
}

// Where the camera's objects stay, an unknown secret is not sent and the camera keeps its
// own; only a secret standing in the way is no reason to re-create an object.
void TstSecretRestore::updateKeepsTheCamerasOwn()
{
    QFETCH(bool, masked);
    QFETCH(QString, mode);
    Camera camera;
    QVERIFY(camera.start(guardedCamera(), masked ? QStringList {QStringLiteral("--masked-passwords")} : QStringList()));
    Camera source;
    QVERIFY(source.start(guardedCamera(), {QStringLiteral("--masked-passwords")}));
    const QString file = path(QStringLiteral("update-%1.xml").arg(++m_files));
    QVERIFY(capture(source, file));
    QByteArray text = readFile(file);
    // Checked first because replace() changes nothing, and says nothing, when the text is not
    // found. Port 8001 belongs to the cloud server only, so exactly one parameter of one object
    // changes.
    QVERIFY(text.contains("<Parameter name=\"Port\">8001</Parameter>"));
    QVERIFY(writeFile(file, text.replace("<Parameter name=\"Port\">8001</Parameter>", "<Parameter name=\"Port\">8009</Parameter>")));
    const Run apply = runCli({QStringLiteral("apply"), file, mode, QStringLiteral("--yes"), QStringLiteral("--camera"),
                              camera.sim.address()});
    QVERIFY2(apply.status == 0, qPrintable(describe(apply)));
    // The recorder's entry is reported although nothing about that server changes, so the user
    // learns of each secret the file lacks.
    QVERIFY2(apply.err.contains(QStringLiteral("%1: no secret for EventServers.TCP.T0.Password: not sent, the camera keeps its own")
                                    .arg(file)),
             qPrintable(describe(apply)));
    const QStringList changes = camera.changes();
    // Exactly one request may go out. Re-creating the cloud server would take further requests and
    // would lose its password, which the file does not hold.
    QCOMPARE(changes.size(), 1);
    QVERIFY2(changes.first().contains(QLatin1String("action=update")) && changes.first().contains(QLatin1String("Port=8009")),
             qPrintable(changes.join(QLatin1Char('\n'))));
    const QMap<QString, QString> stored = camera.stored();
    QCOMPARE(stored.value(QStringLiteral("EventServers.TCP.T1.Port")), QStringLiteral("8009"));
    QCOMPARE(secretsByName(stored), AllSecrets);
    checkNothingShown();
}

// A backup keeps each secret by its object's Name: an older file whose tokens the camera
// has since given to other servers still gets each server its own password back.
void TstSecretRestore::secretsFollowTheName()
{
    const QString into = path(QStringLiteral("site"));
    QVERIFY(QDir().mkpath(into));
    // Mode 0700: the directory will hold the readable passwords of the backup.
    QVERIFY(QFile::setPermissions(into, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString inventory = path(QStringLiteral("site.ini"));
    const auto backup = [&](Camera &camera) {
        // The inventory is rewritten for each camera, but the name lobby stays. Both backups
        // therefore go to the same lobby.xml and lobby.secrets, as when one camera changes over
        // time.
        writeFile(inventory, QStringLiteral("lobby %1\n").arg(camera.sim.address()).toUtf8());
        return runCli({QStringLiteral("backup"), QStringLiteral("--inventory"), inventory, QStringLiteral("--into"), into});
    };
    Camera before;
    QVERIFY(before.start(guardedCamera()));
    const Run first = backup(before);
    QVERIFY2(first.status == 0, qPrintable(describe(first)));
    const QString file = into + QLatin1String("/lobby.xml");
    const QByteArray older = readFile(file);
    // The configuration refers to a secret by token while the secrets file lists it by name. The
    // tool has to join the two through the object's Name in the same configuration file.
    QVERIFY(older.contains("${secret:EventServers.TCP.T0.Password}"));
    const QString secrets = QString::fromUtf8(readFile(into + QLatin1String("/lobby.secrets")));
    // The leading line break ties each key to the start of a line, so a match inside a longer key
    // does not count. No entry may use a server's token path, since that is what goes stale when
    // tokens change.
    QVERIFY2(secrets.contains(QStringLiteral("\nEventServer[recorder].Password=") + RecorderPassword)
                 && secrets.contains(QStringLiteral("\nAction[Alarm/upload].Auth.Password=") + NestedPassword)
                 && !secrets.contains(QLatin1String("EventServers.TCP.")),
             qPrintable(secrets));

    // The camera now: the recorder and the cloud server have traded tokens.
    Camera now;
    // T0 now belongs to the cloud server. In the older file T0 is the recorder, so a lookup by
    // today's tokens would give the recorder cloud=Pw2 instead of rec&Pw 1.
    QVERIFY(now.start(guardedCamera(true)));
    const Run second = backup(now);
    QVERIFY2(second.status == 0, qPrintable(describe(second)));
    QVERIFY(writeFile(file, older)); // the older commit, checked out beside today's secrets
    // No --secrets option is given: the tool has to find lobby.secrets beside lobby.xml by itself.
    const Run restore = runCli({QStringLiteral("replay"), file, QStringLiteral("--reset-first"), QStringLiteral("--yes"),
                                QStringLiteral("--camera"), now.sim.address()});
    QVERIFY2(restore.status == 0, qPrintable(describe(restore)));
    QCOMPARE(secretsByName(now.stored()), AllSecrets);
    checkNothingShown();
}

void TstSecretRestore::untrustedSecretsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // Each row expects its own message, because status 2 alone would not show that the file was
    // refused for the intended reason.
    QTest::newRow("readable by others") << "0644" << "may be read or changed by other users (mode 0644)";
    QTest::newRow("link to a file") << "link" << "is a symbolic link";
    QTest::newRow("link to an endless device") << "zero" << "is a symbolic link";
    QTest::newRow("a fifo") << "fifo" << "is no regular file";
    QTest::newRow("too large") << "large" << "is larger than a secrets file";
}

// A secrets file is read only as a regular file of the user's own, mode 0600, bounded:
// anything else stops the run before a request goes out.
void TstSecretRestore::untrustedSecretsFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    Camera camera;
    QVERIFY(camera.start(BareCamera, {QStringLiteral("--masked-passwords")}));
    const QString directory = path(QStringLiteral("untrusted-%1").arg(++m_files));
    QVERIFY(QDir().mkpath(directory));
    const QString file = directory + QLatin1String("/lobby.xml");
    // A hand-written file with a single server whose password is only a placeholder, so the run
    // cannot go on without reading the secrets file beside it.
    QVERIFY(writeFile(file, "<CameraConfiguration version=\"2\">\n <EventServer token=\"T0\">\n"
                            "  <Parameter name=\"Name\">recorder</Parameter>\n"
                            "  <Parameter name=\"Password\">${secret:EventServers.TCP.T0.Password}</Parameter>\n"
                            " </EventServer>\n</CameraConfiguration>\n"));
    const QString sidecar = directory + QLatin1String("/lobby.secrets");
    // A valid entry for that server. In the rows that use it the run would find what it needs, so
    // only the file's mode, kind or size can be the cause of the refusal.
    const QByteArray content = "EventServer[recorder].Password=" + RecorderPassword.toUtf8() + '\n';
    if (kind == QLatin1String("0644")) {
        QVERIFY(writeFile(sidecar, content));
        QVERIFY(::chmod(QFile::encodeName(sidecar).constData(), 0644) == 0);
    } else if (kind == QLatin1String("link")) {
        // The file behind the link has the right content and mode 0600, so what is refused is the
        // link itself.
        QVERIFY(writeFile(directory + QLatin1String("/real"), content));
        QVERIFY(ownerOnly(directory + QLatin1String("/real")));
        QVERIFY(QFile::link(directory + QLatin1String("/real"), sidecar));
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), sidecar));
    } else if (kind == QLatin1String("fifo")) {
        // Opening a fifo for reading normally waits until a writer appears, and none does here.
        // The kind of file has to be noticed without such a wait, or the run would hang.
        QVERIFY(::mkfifo(QFile::encodeName(sidecar).constData(), 0600) == 0);
    } else {
        // The valid entry comes first and 2 MiB of filler (2,097,152 bytes) after it, so reading
        // just the beginning would succeed. The size has to be checked on its own.
        QVERIFY(writeFile(sidecar, content + QByteArray(2 * 1024 * 1024, '#')));
        QVERIFY(ownerOnly(sidecar));
    }
    const Run apply = runCli({QStringLiteral("apply"), file, QStringLiteral("--camera"), camera.sim.address()});
    QCOMPARE(apply.status, 2);
    QVERIFY2(apply.err.contains(message), qPrintable(describe(apply)));
    QCOMPARE(camera.changes(), QStringList());
    QVERIFY(secretsByName(camera.stored()).isEmpty());
    checkNothingShown();
}

void TstSecretRestore::neverShown_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("path"); // inside its object
    QTest::newRow("event server") << "EventServers.TCP.T0.Password" << "Password";
    QTest::newRow("action") << "Event.E0.Actions.A0.Password" << "Password";
    QTest::newRow("nested") << "Event.E0.Actions.A1.Auth.Password" << "Auth.Password";
    // Shows that a parameter counts as a secret whatever the case of its first letter.
    QTest::newRow("lower case") << "EventServers.TCP.T1.password" << "password";
    QTest::newRow("motion window") << "Motion.M0.Password" << "Password";
}

// Every secret parameter, one table: redacted by capture --redact, masked by show, diff,
// plan and their --json, and never sent or shown by a restore.
void TstSecretRestore::neverShown()
{
    QFETCH(QString, secret);
    QFETCH(QString, path);
    Parameters state = guardedCamera();
    // Removes the four usual passwords, matching without the first letter so that either spelling
    // goes. Exactly one secret is then added, which is why the redacting capture must report 1
    // secret left out.
    state.erase(std::remove_if(state.begin(), state.end(), [](const auto &p) { return p.first.endsWith(QLatin1String("assword")); }),
                state.end());
    state.append({QStringLiteral("Motion.M0.Name"), QStringLiteral("Gate")});
    state.append({secret, RecorderPassword});
    Camera camera;
    QVERIFY(camera.start(state));
    const QString plain = this->path(QStringLiteral("plain-%1.xml").arg(++m_files));
    QVERIFY(capture(camera, plain));
    QVERIFY(readFile(plain).contains(RecorderPassword.toHtmlEscaped().toUtf8())); // a plain capture keeps it
    m_everything.clear();

    const QString redacted = this->path(QStringLiteral("redacted-%1.xml").arg(m_files));
    const Run redaction = runCli({QStringLiteral("capture"), QStringLiteral("--redact"), QStringLiteral("--camera"),
                                  camera.sim.address(), QStringLiteral("-o"), redacted});
    QVERIFY2(redaction.status == 0 && redaction.out.contains(QLatin1String("1 secret left out")), qPrintable(describe(redaction)));
    QVERIFY(!readFile(redacted).contains(RecorderPassword.toHtmlEscaped().toUtf8()));
    // The placeholder carries the full parameter path while the name attribute is relative to the
    // object. In the nested row these are Event.E0.Actions.A1.Auth.Password and Auth.Password.
    QVERIFY(readFile(redacted).contains(QStringLiteral("<Parameter name=\"%1\">${secret:%2}</Parameter>").arg(path, secret).toUtf8()));

    QByteArray other = readFile(plain);
    // The second file differs from the first in this password alone, so diff and plan have to
    // report a change in the secret without printing its value.
    other.replace(RecorderPassword.toHtmlEscaped().toUtf8(), "changed-pw");
    const QString otherFile = this->path(QStringLiteral("other-%1.xml").arg(m_files));
    QVERIFY(writeFile(otherFile, other));
    for (const QStringList &arguments : {QStringList {QStringLiteral("show"), plain},
                                         QStringList {QStringLiteral("diff"), otherFile, plain},
                                         QStringList {QStringLiteral("diff"), otherFile, plain, QStringLiteral("--json")},
                                         QStringList {QStringLiteral("diff"), otherFile, QStringLiteral("--camera"), camera.sim.address()},
                                         QStringList {QStringLiteral("plan"), otherFile, QStringLiteral("--camera"), camera.sim.address()},
                                         QStringList {QStringLiteral("plan"), otherFile, QStringLiteral("--camera"), camera.sim.address(),
                                                      QStringLiteral("--json"), QStringLiteral("--verbose")}}) {
        const Run shown = runCli(arguments);
        QVERIFY2(shown.status == 0 || shown.status == 1, qPrintable(describe(shown)));
        // Requires the last part of the name, Password for Auth.Password, to appear in the output.
        // Without this a command that dropped the parameter altogether would pass as having shown
        // no secret.
        QVERIFY2(shown.out.contains(path.section(QLatin1Char('.'), -1)), qPrintable(describe(shown)));
    }
    // The picture is drawn only in the motion row, where the window itself carries the password;
    // its output joins the text searched at the end.
    if (secret.startsWith(QLatin1String("Motion"))) {
        const Run picture = runCli({QStringLiteral("show"), plain, QStringLiteral("--svg")});
        QVERIFY2(picture.status == 0 && picture.out.contains(QLatin1String("<svg")), qPrintable(describe(picture)));
    }
    // Restored onto a bare camera, from the redacted file and its secrets file.
    Camera bare;
    QVERIFY(bare.start(BareCamera));
    const Run restore = runCli({QStringLiteral("apply"), plain, QStringLiteral("--camera"), bare.sim.address()});
    QVERIFY2(restore.status == 0, qPrintable(describe(restore)));
    // Looked up by the full key, not through secretsByName(), which skips the lower-case spelling
    // of one row.
    QCOMPARE(bare.stored().value(secret), RecorderPassword);
    checkNothingShown();
}

void TstSecretRestore::echoedRefusalNotShown_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QStringList>("traits");
    QTest::newRow("text") << QStringList() << QStringList();
    QTest::newRow("json") << QStringList {QStringLiteral("--json")} << QStringList();
    QTest::newRow("verbose") << QStringList {QStringLiteral("--verbose")} << QStringList();
    QTest::newRow("verbose, real-like camera") << QStringList {QStringLiteral("--verbose")} << RealTraits;
}

// A camera that refuses a change and repeats the password it was given: neither stderr,
// --json nor the library's debug lines show it.
void TstSecretRestore::echoedRefusalNotShown()
{
    QFETCH(QStringList, extra);
    QFETCH(QStringList, traits);
    Camera camera;
    // The fault makes the simulator refuse update requests. Passwords are not masked here, so the
    // capture holds them readable and the edit below has something to replace.
    QVERIFY(camera.start(guardedCamera(), traits + QStringList {QStringLiteral("--fault"), QStringLiteral("action=update=refuse")}));
    const QString file = path(QStringLiteral("echo-%1.xml").arg(++m_files));
    QVERIFY(capture(camera, file));
    m_everything.clear();
    QByteArray text = readFile(file);
    const QByteArray shown = RecorderPassword.toHtmlEscaped().toUtf8();
    QVERIFY(text.contains(shown));
    // The new password is the cloud server's with an x added. Any echo of it, plain or encoded,
    // thus contains a string checkNothingShown() already searches for, for example cloud%3DPw2
    // within cloud%3DPw2x.
    QVERIFY(writeFile(file, text.replace(shown, CloudPassword.toHtmlEscaped().toUtf8() + "x")));
    const Run apply = runCli(QStringList {QStringLiteral("apply"), file, QStringLiteral("--camera"), camera.sim.address()} + extra);
    QVERIFY2(apply.status == 1, qPrintable(describe(apply)));
    // The camera's own error has to come through, on whichever stream the row's options put it.
    // Otherwise hiding the whole message would pass as hiding the password.
    QVERIFY2((apply.out + apply.err).contains(QLatin1String("Error setting")), qPrintable(describe(apply)));
    QVERIFY(!m_everything.contains(CloudPassword + QLatin1Char('x')));
    // The update was refused, so the recorder still has its old password.
    QCOMPARE(secretsByName(camera.stored()), AllSecrets);
    checkNothingShown();
}

// Starts the tests with a QCoreApplication, so no display is needed. The include after it brings
// in the meta-object code, required because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TstSecretRestore)
#include "tst_secretrestore.moc"
