// One planner: the controller's queue and the camera's jobs plan a restore, an apply of
// every mode and a reset alike, print that plan, and send exactly it. Against the
// simulated camera over loopback.

#include <QFile>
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
#include <Kestrune/camera.h>
#include <Kestrune/kestrune.h>

using Controller = Kestrune::Kestrune;

namespace {

const QString RealisticSample = QStringLiteral(KESTRUNE_TEST_DATA "/../../src/tools/kestrune-camera/samples/realistic-camera.json");

// The requests with the camera's address as one word, so that two cameras compare.
QStringList addressed(QStringList requests, const CameraSim &camera)
{
    requests.replaceInStrings(camera.address(), QStringLiteral("CAMERA"));
    return requests;
}

// A planned request, a token yet to come in braces, as a pattern of the sent one.
bool sentAsPlanned(const QString &planned, const QString &sent)
{
    QString pattern = QRegularExpression::escape(planned);
    pattern.replace(QRegularExpression(QStringLiteral("\\\\\\{[A-Z][0-9]+\\\\\\}")), QStringLiteral("[A-Z][0-9]+"));
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(sent).hasMatch();
}

} // namespace

class TstPlanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void oneListForEverySender_data();
    void oneListForEverySender();

private:
    QString state()
    {
        const QString path = m_dir.filePath(QStringLiteral("state-%1.json").arg(++m_states));
        return QFile::copy(RealisticSample, path) ? path : QString();
    }

    // The sample as a reset leaves it: image settings only.
    QString resetState()
    {
        const QString path = m_dir.filePath(QStringLiteral("state-%1.json").arg(++m_states));
        QJsonObject state = QJsonDocument::fromJson(readFile(RealisticSample)).object();
        QJsonArray kept;
        for (const QJsonValue &parameter : state.value(QStringLiteral("parameters")).toArray()) {
            if (parameter.toObject().value(QStringLiteral("name")).toString().startsWith(QLatin1String("Image.")))
                kept.append(parameter);
        }
        state.insert(QStringLiteral("parameters"), kept);
        return writeFile(path, QJsonDocument(state).toJson()) ? path : QString();
    }

    QTemporaryDir m_dir;
    QString m_wanted;
    int m_states = 0;
};

void TstPlanner::initTestCase()
{
    QVERIFY(m_dir.isValid());
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), state()}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    controller.setFaithful(true);
    controller.getConfig();
    const QString capture = m_dir.filePath(QStringLiteral("capture.xml"));
    QVERIFY(controller.saveConfig(capture));
    // The file renames a window, drops the first window and the first action.
    QByteArray text = readFile(capture);
    text.replace("<Parameter name=\"Name\">Gate</Parameter>", "<Parameter name=\"Name\">Main gate</Parameter>");
    const qsizetype window = text.indexOf(" <Motion token=\"M0\">");
    QVERIFY(window > 0);
    text.remove(window, text.indexOf(" </Motion>\n", window) + 11 - window);
    const qsizetype action = text.indexOf("  <Action token=");
    QVERIFY(action > 0);
    text.remove(action, text.indexOf("  </Action>\n", action) + 12 - action);
    m_wanted = m_dir.filePath(QStringLiteral("wanted.xml"));
    QVERIFY(writeFile(m_wanted, text));
}

void TstPlanner::oneListForEverySender_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("mode"); // of an apply
    QTest::newRow("restore") << QStringLiteral("restore") << 0;
    QTest::newRow("apply, merged") << QStringLiteral("apply") << int(Kestrune::ApplyMode::Merge);
    QTest::newRow("apply, replaced") << QStringLiteral("apply") << int(Kestrune::ApplyMode::Replace);
    QTest::newRow("apply, pruned") << QStringLiteral("apply") << int(Kestrune::ApplyMode::Prune);
    QTest::newRow("reset") << QStringLiteral("reset") << 0;
}

void TstPlanner::oneListForEverySender()
{
    QFETCH(QString, operation);
    QFETCH(int, mode);
    const auto applyMode = Kestrune::ApplyMode(mode);
    Kestrune::Configuration wanted;
    QVERIFY(wanted.load(m_wanted));

    // A restore goes onto a reset camera, whose numbering its placeholders count on.
    const QStringList start = {QStringLiteral("--state"), operation == QLatin1String("restore") ? resetState() : state()};
    // The controller: its queue is the plan, and a drain sends it.
    CameraSim first;
    QVERIFY(first.start(start));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(first.address(), QString(), QString());
    if (operation == QLatin1String("restore"))
        QVERIFY(controller.setConfig(m_wanted));
    else if (operation == QLatin1String("apply"))
        QVERIFY(controller.planApply(m_wanted, applyMode));
    else
        QVERIFY(controller.planReset());
    const QStringList planned = addressed(controller.pendingRequests(), first);
    QVERIFY(!planned.isEmpty());
    QStringList sent;
    connect(&controller, &Controller::requestSent, this, [&sent](const QString &url) { sent.append(url); });
    first.clearLog();
    controller.startRequests();
    QCOMPARE(controller.error(), Controller::Error::NoError);
    sent = addressed(sent, first);
    QCOMPARE(sent.size(), planned.size());
    for (int i = 0; i < planned.size(); ++i)
        QVERIFY2(sentAsPlanned(planned.at(i), sent.at(i)), qPrintable(planned.at(i) + QLatin1Char('\n') + sent.at(i)));

    // The jobs: the same plan, the same requests.
    CameraSim second;
    QVERIFY(second.start(start));
    Kestrune::Camera target(&manager);
    target.setAddress(second.address());
    Kestrune::Job *job = nullptr;
    Kestrune::PlanJob *plan = nullptr;
    if (operation == QLatin1String("restore")) {
        job = target.restore(wanted);
    } else if (operation == QLatin1String("apply")) {
        plan = target.plan(wanted, applyMode);
        QSignalSpy planFinished(plan, &Kestrune::Job::finished);
        plan->start();
        QVERIFY(planFinished.wait(30000));
        QCOMPARE(addressed(plan->requests(), second), planned);
        job = target.apply(wanted, applyMode);
    } else {
        job = target.reset();
    }
    QSignalSpy finished(job, &Kestrune::Job::finished);
    job->start();
    QVERIFY(finished.wait(30000));
    QCOMPARE(job->error(), Kestrune::Job::Error::NoError);
    QCOMPARE(addressed(job->sentRequests(), second), sent);

    if (operation == QLatin1String("reset")) {
        QVERIFY(first.list(QStringLiteral("Motion")).filter(QStringLiteral(".Name=")).isEmpty());
        QVERIFY(first.list(QStringLiteral("Event")).filter(QStringLiteral(".Name=")).isEmpty());
    }
    if (operation == QLatin1String("apply")) {
        // Planned again, the camera holds what the mode asks: nothing more to send.
        QVERIFY(controller.planApply(m_wanted, applyMode));
        QCOMPARE(controller.pendingRequests(), QStringList());
    }
}

QTEST_GUILESS_MAIN(TstPlanner)

#include "tst_planner.moc"
