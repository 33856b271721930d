// The controller's diff and apply, as a host uses them, against the simulated camera.

#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "camerasim.h"
#include "testutil.h"
#include <Kestrune/kestrune.h>

using Controller = Kestrune::Kestrune;

namespace {

// The macro must expand to a string literal, since it is joined to the path at compile time.
const QString RealisticSample = QStringLiteral(KESTRUNE_TEST_DATA "/../../src/tools/kestrune-camera/samples/realistic-camera.json");

} // namespace

// The tests share the files that initTestCase() leaves in m_dir, but each starts its own simulator
// and controller. Both expect m_wanted to need two requests, so state.json must still describe the
// unchanged camera when the second test starts.
class TstApply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the tests and skips them if it fails.
    void initTestCase();
    void applyTwice();
    void stopsAtTheFirstFailure();

private:
    // Deletes the directory and its files when the test object is destroyed.
    QTemporaryDir m_dir;
    // Path of the camera's state before any change.
    QString m_capture;
    // Path of the edited capture, the state the tests apply.
    QString m_wanted;
};

void TstApply::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The simulator gets a copy, so nothing it does to its state file can reach the sample.
    QVERIFY(QFile::copy(RealisticSample, m_dir.filePath(QStringLiteral("state.json"))));
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), m_dir.filePath(QStringLiteral("state.json"))}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    // The edits below search for token attributes and named Parameter elements, so the capture has
    // to be in that form.
    controller.setFaithful(true);
    // Nothing waits between this call and saveConfig(), so the configuration must be complete when
    // it returns.
    controller.getConfig();
    m_capture = m_dir.filePath(QStringLiteral("capture.xml"));
    QVERIFY(controller.saveConfig(m_capture));
    // The file renames a window and drops the first one.
    QByteArray text = readFile(m_capture);
    // A text that is not found would leave the file as it is without an error; the difference
    // count in applyTwice() would reveal it.
    text.replace("<Parameter name=\"Name\">Gate</Parameter>", "<Parameter name=\"Name\">Main gate</Parameter>");
    const qsizetype start = text.indexOf(" <Motion token=\"M0\">");
    // The end tag is searched from start, so it is the one that closes M0. The 11 is the length of
    // that tag with its leading space and newline: with start at 100 and the tag at 300, 211 bytes
    // go, up to and including byte 310.
    text.remove(start, text.indexOf(" </Motion>\n", start) + 11 - start);
    m_wanted = m_dir.filePath(QStringLiteral("wanted.xml"));
    QVERIFY(writeFile(m_wanted, text));
}

// Goes full circle on one camera: compare, back up, apply, check that nothing is left to do, then
// restore from the backup.
void TstApply::applyTwice()
{
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), m_dir.filePath(QStringLiteral("state.json"))}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());

    QList<Kestrune::ObjectDifference> differences;
    // Has to come before saveConfig(), because this controller never calls getConfig() itself and
    // the comparison is what reads the camera.
    QVERIFY(controller.compareWithCamera(m_wanted, &differences));
    QCOMPARE(differences.size(), 2);
    // The removal comes first here, while the planned requests below put it last.
    QCOMPARE(differences.at(0).change(), Kestrune::ObjectDifference::Removed);
    QCOMPARE(differences.at(0).beforePath(), QStringLiteral("Motion.M0"));
    QCOMPARE(differences.at(1).change(), Kestrune::ObjectDifference::Changed);
    QCOMPARE(differences.at(1).parameters().size(), 1);
    QCOMPARE(differences.at(1).parameters().first().afterValue(), QStringLiteral("Main gate"));
    // The capture is the current document: the camera as it was, a backup.
    const QString backup = m_dir.filePath(QStringLiteral("backup.xml"));
    QVERIFY(controller.saveConfig(backup));
    QCOMPARE(readFile(backup), readFile(m_capture));

    QVERIFY(controller.planApply(m_wanted, true));
    // Kept from before startRequests(), to compare with what is really sent.
    const QStringList planned = controller.pendingRequests();
    // Removals last: nothing on the camera names a removed object in between.
    QCOMPARE(planned, (QStringList {QStringLiteral("http://%1/axis-cgi/admin/param.cgi?action=update&Motion.M10.Name=Main%20gate")
                                        .arg(camera.address()),
                                    QStringLiteral("http://%1/axis-cgi/admin/param.cgi?action=remove&group=Motion.M0").arg(camera.address())}));
    // A spy records only what is emitted after it is created, so both must exist before the start.
    // The counts are read without waiting, which relies on startRequests() returning once the
    // requests are done.
    QSignalSpy sent(&controller, &Controller::requestSent);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    controller.startRequests();
    QCOMPARE(failed.size(), 0);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(1).at(0).toString(), planned.at(1));

    // Nothing differs now, and a second plan holds nothing.
    QVERIFY(controller.compareWithCamera(m_wanted, &differences));
    // The list still held two entries from the first comparison, so this also shows that it is
    // cleared.
    QCOMPARE(differences.size(), 0);
    QVERIFY(controller.planApply(m_wanted, true));
    QCOMPARE(controller.pendingRequests(), QStringList());

    // The backup puts it back.
    QVERIFY(controller.planApply(backup, true));
    // Two again: M0 is gone and M10 has the new name.
    QCOMPARE(controller.pendingRequests().size(), 2);
    controller.startRequests();
    QVERIFY(controller.compareWithCamera(m_capture, &differences));
    QCOMPARE(differences.size(), 0);

    // A file of the first format records no tokens: it is not compared.
    QString error;
    QVERIFY(!Controller::compareFiles(m_capture, QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml"), &differences, &error));
    // The text is checked as well, because a missing file could also make the call fail.
    QVERIFY2(error.contains(QLatin1String("first format")), qPrintable(error));
}

void TstApply::stopsAtTheFirstFailure()
{
    CameraSim camera;
    // The fault is aimed at the update, which is planned first, so the removal behind it is the
    // request that must stay unsent.
    QVERIFY(camera.start({QStringLiteral("--state"), m_dir.filePath(QStringLiteral("state.json")), QStringLiteral("--fault"),
                          QStringLiteral("action=update=status:500*1")}));
    QNetworkAccessManager manager;
    Controller controller(&manager);
    controller.init(camera.address(), QString(), QString());
    QVERIFY(controller.planApply(m_wanted, true));
    QCOMPARE(controller.pendingRequests().size(), 2);
    QSignalSpy sent(&controller, &Controller::requestSent);
    QSignalSpy failed(&controller, &Controller::requestFailed);
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    controller.startRequests();
    // The failed request counts as sent too, and the finished signal still comes once.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(finished.size(), 1);
    // The unsent removal is dropped, not kept for a later start.
    QCOMPARE(controller.pendingRequests(), QStringList());
    QStringList changes;
    for (const QString &request : camera.requests()) {
        // Planning reads the camera through list requests, so these are left out and only
        // attempted changes remain. The simulator's own record proves that no removal arrived,
        // whatever the signals say.
        if (!request.contains(QLatin1String("action=list")))
            changes.append(request);
    }
    QCOMPARE(changes, QStringList {QStringLiteral("/axis-cgi/admin/param.cgi?action=update&Motion.M10.Name=Main%20gate")});
}

// Runs under a QCoreApplication, so the network code has its application object and no display is
// needed.
QTEST_GUILESS_MAIN(TstApply)

#include "tst_apply.moc"
