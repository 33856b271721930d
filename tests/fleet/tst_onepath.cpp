// A camera alone and the same camera as an inventory of one: every command once each way,
// against the same states of a camera, must say the same on stderr, report the same
// --json document (the fleet's is the camera's entry) and end with the same status.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "camerasim.h"
#include "testcertificates.h"
#include "testutil.h"

namespace {

const QString User = QStringLiteral("admin");
const QString Password = QStringLiteral("0ne-path pass");
const QString State = QStringLiteral(KESTRUNE_TEST_DATA "/camera-sample.json");
const QString Wanted = QStringLiteral(KESTRUNE_TEST_DATA "/apply-sample.xml");

using Run = ProgramRun;

} // namespace

class TstOnePath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aloneIsAFleetOfOne_data();
    void aloneIsAFleetOfOne();

private:
    // The camera of a run in @p state, in the run's folder @p dir; its address as the tool
    // is given it. False when it could not be started.
    bool startCamera(CameraSim &camera, const QString &state, const QString &dir, QString *address)
    {
        QStringList arguments = {QStringLiteral("--state"), State, QStringLiteral("--user"), User, QStringLiteral("--auth"),
                                 state == QLatin1String("Basic over HTTP") ? QStringLiteral("basic") : QStringLiteral("digest")};
        if (state == QLatin1String("unreachable")) {
            *address = closedAddress();
            return !address->isEmpty();
        }
        if (state == QLatin1String("changed certificate"))
            arguments += m_certificates.serverArguments(TestCertificates::Renewed);
        if (state == QLatin1String("refused change"))
            arguments += {QStringLiteral("--fault"), QStringLiteral("re:action=(add|update|remove)=error")};
        if (!camera.start(arguments, Password))
            return false;
        *address = camera.address();
        if (state != QLatin1String("changed certificate"))
            return true;
        // Known with the certificate it had before; another camera's line first.
        *address = QLatin1String("https://") + camera.address();
        return writeFile(dir + QLatin1String("/known_cameras"),
                         QStringLiteral("# cameras\n127.0.0.1:1 sha256:%1\n%2 sha256:%1\n")
                             .arg(m_certificates.fingerprint(TestCertificates::SelfSigned), camera.address())
                             .toUtf8());
    }

    Run kestrune(const QStringList &arguments, const QString &dir) const
    {
        QProcessEnvironment env = toolEnvironment();
        env.insert(QStringLiteral("KESTRUNE_PASSWORD"), Password);
        env.insert(QStringLiteral("HOME"), dir);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QLatin1String("/config"));
        env.insert(QStringLiteral("KESTRUNE_KNOWN_CAMERAS"), dir + QLatin1String("/known_cameras"));
        env.insert(QStringLiteral("KESTRUNE_BACKUP_DIR"), dir + QLatin1String("/backups"));
        return runProgram(QStringLiteral(KESTRUNE_CLI_BIN), arguments, env, QString(), 120000);
    }

    TestCertificates m_certificates;
};

void TstOnePath::initTestCase()
{
    QVERIFY(m_certificates.create());
}

void TstOnePath::aloneIsAFleetOfOne_data()
{
    QTest::addColumn<QStringList>("command"); // FILE and DIR get replaced
    QTest::addColumn<QString>("state");

    const QList<QStringList> commands = {
        {QStringLiteral("capture")},
        {QStringLiteral("diff"), QStringLiteral("FILE")},
        {QStringLiteral("plan"), QStringLiteral("FILE")},
        {QStringLiteral("apply"), QStringLiteral("FILE"), QStringLiteral("--yes")},
        {QStringLiteral("replay"), QStringLiteral("FILE")},
        {QStringLiteral("reset"), QStringLiteral("--yes")},
        {QStringLiteral("reset"), QStringLiteral("--dry-run")},
        {QStringLiteral("rollback"), QStringLiteral("--yes")},
    };
    const QStringList states = {QStringLiteral("changed certificate"), QStringLiteral("Basic over HTTP"),
                                QStringLiteral("unreachable"), QStringLiteral("refused change")};
    for (const QStringList &command : commands) {
        for (const QString &state : states) {
            QTest::addRow("%s, %s", qPrintable(command.join(QLatin1Char(' ')).remove(QLatin1String(" FILE"))),
                          qPrintable(state))
                << command << state;
        }
    }
}

void TstOnePath::aloneIsAFleetOfOne()
{
    QFETCH(QStringList, command);
    QFETCH(QString, state);

    QTemporaryDir alone;
    QTemporaryDir fleet;
    QVERIFY(alone.isValid() && fleet.isValid());
    CameraSim aloneCamera;
    CameraSim fleetCamera;
    QString aloneAddress;
    QString fleetAddress;
    QVERIFY(startCamera(aloneCamera, state, alone.path(), &aloneAddress));
    QVERIFY(startCamera(fleetCamera, state, fleet.path(), &fleetAddress));
    command.replaceInStrings(QStringLiteral("FILE"), Wanted);
    const QStringList common = {QStringLiteral("--user"), User, QStringLiteral("--json")};

    QStringList aloneArguments = command + common + QStringList {QStringLiteral("--camera"), aloneAddress};
    QStringList fleetArguments = command + common
        + QStringList {QStringLiteral("--inventory"), fleet.filePath(QStringLiteral("inv")), QStringLiteral("--verbose")};
    if (command.first() == QLatin1String("capture")) {
        aloneArguments += {QStringLiteral("-o"), alone.filePath(QStringLiteral("one.xml"))};
        fleetArguments += {QStringLiteral("--into"), fleet.path()};
    }
    QVERIFY(writeFile(fleet.filePath(QStringLiteral("inv")), QStringLiteral("one %1\n").arg(fleetAddress).toUtf8()));
    if (command.first() == QLatin1String("rollback")) {
        // A backup of each camera, then a change to roll back.
        for (const auto &[dir, address] : {std::pair {alone.path(), aloneAddress}, std::pair {fleet.path(), fleetAddress}}) {
            kestrune({QStringLiteral("backup"), QStringLiteral("--camera"), address, QStringLiteral("--user"), User}, dir);
            kestrune({QStringLiteral("apply"), Wanted, QStringLiteral("--prune"), QStringLiteral("--yes"), QStringLiteral("--camera"),
                      address, QStringLiteral("--user"), User},
                     dir);
        }
    }
    const Run own = kestrune(aloneArguments, alone.path());
    const Run ofOne = kestrune(fleetArguments, fleet.path());
    QVERIFY2(own.status >= 0, qPrintable(describe(own)));
    QVERIFY2(ofOne.status >= 0, qPrintable(describe(ofOne)));

    // Each run's folder, camera and backups named alike; the fleet's reading of a camera
    // lists Image first where the camera's own reset or replay counts its Motion windows.
    const auto normal = [](QString text, const QString &dir, const QString &address) {
        text.replace(QRegularExpression(QRegularExpression::escape(dir) + QStringLiteral("/backups/[^\"\\s]*")),
                     QStringLiteral("BACKUP"));
        text.replace(dir, QStringLiteral("DIR"));
        text.replace(address.section(QLatin1String("://"), -1), QStringLiteral("CAMERA"));
        text.replace(QLatin1String("action=list&group=Image"), QLatin1String("action=list&group=Motion"));
        return text;
    };

    // The same document: the camera's own, and its entry in the fleet's.
    const QJsonObject entry = ofOne.json().value(QStringLiteral("cameras")).toArray().at(0).toObject();
    const QJsonObject report = entry.value(QStringLiteral("report")).toObject();
    const QString ownJson = normal(QString::fromUtf8(QJsonDocument(own.json()).toJson()), alone.path(), aloneAddress);
    const QString fleetJson = normal(QString::fromUtf8(QJsonDocument(report).toJson()), fleet.path(), fleetAddress);
    QVERIFY2(!own.json().isEmpty(), qPrintable(describe(own)));
    if (ownJson != fleetJson) {
        qWarning().noquote() << "alone:\n" << ownJson << "\nfleet of one:\n" << fleetJson;
        QFAIL("not the same document");
    }

    // The same status, the camera's own in the fleet's document.
    QCOMPARE(entry.value(QStringLiteral("status")).toInt(), own.status);

    // The same messages: the fleet's own lines ([1/1] NAME: STATUS, and with --verbose each
    // request done or failed) left out, each camera's line without its name.
    QStringList fleetLines;
    for (const QString &line : ofOne.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // What a camera alone prints as its result, on stdout, but not with --json.
        if (line.startsWith(QLatin1String("one: rolled back: ")) || line.endsWith(QLatin1String(": no change sent")))
            continue;
        if (line.startsWith(QLatin1String("[1/1] ")) || line.startsWith(QLatin1String("debug: ")) || line.startsWith(QLatin1String("one: Request sent ("))
            || line.startsWith(QLatin1String("one: request failed: ")))
            continue;
        fleetLines.append(line.startsWith(QLatin1String("one: ")) ? line.mid(5) : line);
    }
    // A camera alone shows its progress as it goes ("sent 3/29"); a fleet, its table.
    QStringList ownLines = own.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ownLines.removeIf([](const QString &line) { return QRegularExpression(QStringLiteral("^sent \\d+/\\d+$")).match(line).hasMatch(); });
    // The warning is said as the camera asks, which over an inventory is before the
    // camera's other messages, said once it ended: counted apart.
    const auto warned = [](QStringList &lines) {
        return lines.removeIf([](const QString &line) { return line.contains(QLatin1String("asks for Basic authentication")); });
    };
    QCOMPARE(warned(fleetLines), warned(ownLines));
    const QRegularExpression taken(QStringLiteral("\\(taken [^)]*\\)"));
    const QString ownErr = normal(ownLines.join(QLatin1Char('\n')), alone.path(), aloneAddress).replace(taken, QStringLiteral("(taken TIME)"));
    const QString fleetErr = normal(fleetLines.join(QLatin1Char('\n')), fleet.path(), fleetAddress).replace(taken, QStringLiteral("(taken TIME)"));
    if (ownErr != fleetErr) {
        qWarning().noquote() << "alone:\n" << ownErr << "\nfleet of one:\n" << fleetErr;
        QFAIL("not the same messages");
    }
    if (state == QLatin1String("Basic over HTTP"))
        QCOMPARE(ofOne.err.count(QLatin1String("asks for Basic authentication over plain HTTP")), 1);
}

QTEST_GUILESS_MAIN(TstOnePath)
#include "tst_onepath.moc"
