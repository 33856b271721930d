/*
 * Exercises the controller, the request handler and the configuration class as a host program
 * would, with Qt Test. Most tests build a controller on the shared network manager, load XML
 * through setConfig and inspect the queue of request URLs, the signals or a saved copy.
 * Data-driven tests take their rows from the matching _data function. Where the message context
 * matters, a scoped capture replaces the Qt message handler and records text, file and function.
 * The fixedTextContexts rows run against a simulated camera, while the queue tests compare URLs
 * and send nothing.
 */
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "camerasim.h"
#include "testutil.h"
#include <Kestrune/config.h>
#include <Kestrune/httprequesthandler.h>
#include <Kestrune/kestrune.h>

using Controller = Kestrune::Kestrune;

// KESTRUNE_TEST_DATA has to be a string literal, because it is joined to the file name by literal
// concatenation. The list below mirrors what this XML file queues, so a change to the one needs
// the same change to the other.
static const QString Sample = QStringLiteral(KESTRUNE_TEST_DATA "/replay-sample.xml");

// The requests that the sample file queues for a camera at "cam", in sending order.
static const QStringList SampleRequests = {
    "http://cam/axis-cgi/admin/param.cgi?action=update&group=Image.I0.Appearance.Resolution=1280x720",
    "http://cam/axis-cgi/admin/param.cgi?action=add&group=EventServers.TCP&template=tcp_config"
    "&EventServers.TCP.T.Address=192.0.2.10&EventServers.TCP.T.Name=Recorder&EventServers.TCP.T.Port=8000",
    "http://cam/axis-cgi/admin/param.cgi?action=add&group=EventServers.TCP&template=tcp_config"
    "&EventServers.TCP.T.Address=192.0.2.11&EventServers.TCP.T.Name=Backup&EventServers.TCP.T.Port=8001",
    "http://cam/axis-cgi/admin/param.cgi?action=add&group=Motion&template=motion&Motion.M.Name=front_door&Motion.M.Top=50",
    "http://cam/axis-cgi/admin/param.cgi?action=add&group=Event&template=event&Event.E.Enabled=yes&Event.E.Name=Motion%20alarm",
    "http://cam/axis-cgi/admin/param.cgi?action=add&group=Event.E0.Actions&template=tcpaction"
    "&Event.E0.Actions.A.Name=Notify&Event.E0.Actions.A.Protocol=TCP",
    "http://cam/axis-cgi/admin/param.cgi?action=add&group=Event.E0.Actions&template=tcpaction"
    "&Event.E0.Actions.A.Name=a%3Db%26c&Event.E0.Actions.A.Protocol=TCP",
};

// Qt Test runs the private slots in the order of declaration. A slot named like a test with _data
// added is not a test itself: it fills the table, and the test then runs once per row.
class TestKestrune : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void metaObject();
    void setConfigQueuesInOrder();
    void loadFailure_data();
    void loadFailure();
    void loadFailureLoggedOnceAfterSecondInit();
    void loadReplacesEarlierFile();
    void startRequestsBeforeInit();
    void emptyQueueDrain();
    void destroyWithQueue();
    void saveConfigKeepsOldFileOnFailure();
    void failedLoadKeepsDocument_data();
    void failedLoadKeepsDocument();
    void onePointerOfData();
    void setConfigSaysWhy_data();
    void setConfigSaysWhy();
    void fixedTextContexts_data();
    void fixedTextContexts();

private:
    // Passed by pointer to each controller. As a member of the test object it outlives the
    // controllers made inside the tests.
    QNetworkAccessManager m_manager;
};

// Pins down what a host can see through the meta-object system: the class name, casts, and the
// order, signatures and kind of the first five methods.
void TestKestrune::metaObject()
{
    Controller controller(&m_manager);
    QCOMPARE(controller.metaObject()->className(), "Kestrune::Kestrune");
    QVERIFY(controller.inherits("Kestrune::Kestrune"));
    QCOMPARE(qobject_cast<Controller *>(&controller), &controller);
    QObject other;
    QCOMPARE(qobject_cast<Controller *>(&other), nullptr);

    // Hosts connect by these signatures; new methods only ever come after them.
    const QStringList expected = {"setConfigFinished()", "setConfigError(QString)", "getConfigFinished(QString)",
                                  "getConfigError(QString)", "requestsFinished()"};
    const QMetaObject *meta = controller.metaObject();
    // methodOffset() skips the methods inherited from QObject, so index 0 is the class's own first
    // method. The moc lists signals first, in order of declaration; moving or inserting one ahead
    // of these five shifts the indexes and fails here.
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(QString::fromLatin1(method.methodSignature()), expected.at(i));
        QCOMPARE(method.methodType(), QMetaMethod::Signal);
    }
    // Parameter names are part of the meta-object as well, so renaming the argument in the
    // signal's declaration is noticed here.
    QCOMPARE(meta->method(meta->indexOfSignal("getConfigFinished(QString)")).parameterNames().value(0), QByteArray("xmlString"));
}

// Checks that loading fills the queue in the order of the list and leaves sending to a later
// startRequests.
void TestKestrune::setConfigQueuesInOrder()
{
    Controller controller(&m_manager);
    controller.init(QStringLiteral("cam"), QStringLiteral("secret"), QStringLiteral("root"));
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    QVERIFY(controller.setConfig(Sample));
    // Compares order and escaping together. In the last entry the value a=b&c has to appear as
    // a%3Db%26c, otherwise its = and & would be read as part of the query's own structure.
    QCOMPARE(controller.pendingRequests(), SampleRequests);
    QCOMPARE(finished.count(), 0); // nothing sent
    // Credentials given to init must not reach the URLs, neither as a parameter nor as a user@host
    // prefix.
    for (const QString &url : controller.pendingRequests())
        QVERIFY(!url.contains("secret") && !url.contains("root@"));
}

void TestKestrune::loadFailure_data()
{
    QTest::addColumn<QString>("content");
    // A null QString means that no file is created, whereas the "empty" row holds a non-null empty
    // string and so creates a file of zero bytes. The test tells them apart with isNull(), not
    // isEmpty().
    QTest::newRow("missing file") << QString();
    QTest::newRow("not xml") << "this is not xml";
    QTest::newRow("wrong root") << "<camera><Image><Resolution>1</Resolution></Image></camera>";
    QTest::newRow("empty") << "";
}

// Loads the sample first, so that the failing load meets a queue of seven requests and can be seen
// to leave it alone.
void TestKestrune::loadFailure()
{
    QFETCH(QString, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.xml");
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }
    Controller controller(&m_manager);
    controller.init(QStringLiteral("cam"), QString(), QString());
    QVERIFY(controller.setConfig(Sample));
    QSignalSpy error(&controller, &Controller::setConfigError);
    // The inner quotes belong to the message, since qDebug() prints a QString in quotes.
    // ignoreMessage must come before the call that writes the text, and the test fails if the text
    // does not arrive.
    QTest::ignoreMessage(QtDebugMsg, "\"+++Error while setting config+++\"");
    QVERIFY(!controller.setConfig(path));
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("+++Error while setting config+++"));
    QCOMPARE(controller.pendingRequests(), SampleRequests); // nothing more queued
}

namespace {
// Owns copies of the context strings, so the entries do not depend on the pointers that the
// handler was given.
struct Message {
    QString text;
    QString file;
    QString function;
};
// A Qt message handler is a plain function without a user argument, so the current capture's list
// is reached through this pointer. It is null when no capture is active.
QList<Message> *capturedMessages = nullptr;
// Does not pass messages on to the previous handler, so what is captured stays out of the test log
// and QTest::ignoreMessage has no effect during a capture. A null file or function in the context
// becomes an empty string.
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    if (capturedMessages)
        capturedMessages->append({text, QString::fromUtf8(context.file), QString::fromUtf8(context.function)});
}
// Collects the messages of one scope, with their context.
struct MessageCapture {
    QList<Message> messages;
    QtMessageHandler previous;
    // The pointer is set before the handler goes in, and the destructor undoes both in reverse, so
    // the handler has a list for as long as it is installed.
    MessageCapture() { capturedMessages = &messages; previous = qInstallMessageHandler(captureMessage); }
    ~MessageCapture() { qInstallMessageHandler(previous); capturedMessages = nullptr; }
    int count(const QString &text) const
    {
        // Matches the whole text, so a message that merely contains it is not counted.
        return int(std::count_if(messages.begin(), messages.end(), [&](const Message &m) { return m.text == text; }));
    }
};
} // namespace

// Calls init twice and expects one error text from one failing load, so repeating init must not
// multiply the reporting.
void TestKestrune::loadFailureLoggedOnceAfterSecondInit()
{
    Controller controller(&m_manager);
    controller.init(QStringLiteral("cam"), QString(), QString());
    controller.init(QStringLiteral("cam2"), QString(), QString());
    MessageCapture capture;
    QVERIFY(!controller.setConfig(QStringLiteral("/nonexistent/file.xml")));
    QCOMPARE(capture.count("\"+++Error while setting config+++\""), 1);
    // Taking the first entry also requires that the failing load writes nothing ahead of the error
    // text.
    const Message &message = capture.messages.first();
    QCOMPARE(message.file, QStringLiteral("Tools/Kestrune/kestrune"));
    QCOMPARE(message.function, QStringLiteral("void Kestrune::Kestrune::configError(const QString&)"));
}

// Shows that a load replaces the document but adds to the queue: each load queues the requests of
// its own file behind those already waiting.
void TestKestrune::loadReplacesEarlierFile()
{
    QTemporaryDir dir;
    const QString second = dir.filePath("second.xml");
    QFile file(second);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<Camera><Motion><Name>Only</Name></Motion></Camera>");
    file.close();

    Controller controller(&m_manager);
    controller.init(QStringLiteral("cam"), QString(), QString());
    QVERIFY(controller.setConfig(Sample));
    QVERIFY(controller.setConfig(Sample));
    // The same file twice queues it twice, not three times.
    QCOMPARE(controller.pendingRequests(), SampleRequests + SampleRequests);
    QVERIFY(controller.setConfig(second));
    // Seven requests for each of the two sample loads plus one for the single Motion group make
    // 15. Had the documents been merged, the third load would have queued the sample's requests
    // again.
    QCOMPARE(controller.pendingRequests().size(), 2 * SampleRequests.size() + 1);
    QCOMPARE(controller.pendingRequests().last(),
             QStringLiteral("http://cam/axis-cgi/admin/param.cgi?action=add&group=Motion&template=motion&Motion.M.Name=Only"));
}

void TestKestrune::startRequestsBeforeInit()
{
    Controller controller(&m_manager);
    QVERIFY(controller.setConfig(Sample));
    // Created after setConfig, so the count covers the signal from startRequests alone.
    QSignalSpy started(&controller, &Controller::setConfigFinished);
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    controller.startRequests();
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(controller.pendingRequests().size(), SampleRequests.size()); // kept for later
    QVERIFY(controller.pendingRequests().first().startsWith("http:///axis-cgi/admin/param.cgi?"));
}

// With nothing queued, startRequests reports completion before it returns: the count is read
// without running an event loop.
void TestKestrune::emptyQueueDrain()
{
    Controller controller(&m_manager);
    controller.init(QStringLiteral("cam"), QString(), QString());
    controller.init(QStringLiteral("cam"), QString(), QString());
    QSignalSpy finished(&controller, &Controller::requestsFinished);
    QTest::ignoreMessage(QtDebugMsg, "All requests done!");
    controller.startRequests();
    QCOMPARE(finished.count(), 1); // once, however often init ran
}

// Deletes a controller whose queue is still full, then uses the same manager for a request of its
// own.
void TestKestrune::destroyWithQueue()
{
    auto *controller = new Controller(&m_manager);
    const QString closed = closedAddress();
    QVERIFY(!closed.isEmpty());
    controller->init(closed, QString(), QString());
    QVERIFY(controller->setConfig(Sample));
    delete controller;
    // The manager is the host's and stays usable.
    QNetworkReply *reply = nullptr;
    reply = m_manager.get(QNetworkRequest(QUrl("http://" + closed + "/")));
    // The finished signal is delivered through the event loop, so a spy attached after get() still
    // sees it. It is emitted for failed requests too, so the test needs no server to answer.
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(10000));
    delete reply;
}

// Neither loading nor saving needs init. The expected start fixes the saved layout: one more space
// of indentation per level and no XML declaration before the root.
void TestKestrune::saveConfigKeepsOldFileOnFailure()
{
    QTemporaryDir dir;
    Controller controller(&m_manager);
    QVERIFY(controller.setConfig(Sample));
    const QString path = dir.filePath("saved.xml");
    QVERIFY(controller.saveConfig(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().startsWith("<Camera>\n <Image>\n  <Resolution>1280x720</Resolution>\n"));

    QTest::ignoreMessage(QtDebugMsg, "Failed to write data!");
    // The parent directories do not exist; saveConfig has to return false and not create them.
    QVERIFY(!controller.saveConfig(dir.filePath("missing/dir/saved.xml")));
    QVERIFY(!QFile::exists(dir.filePath("missing/dir/saved.xml")));
}

void TestKestrune::failedLoadKeepsDocument_data()
{
    QTest::addColumn<QByteArray>("content");
    // The closing Camera tag is missing, so the group before the damage is complete and could be
    // read. It must still not end up in the current document.
    QTest::newRow("damaged") << QByteArray("<Camera><Motion><Name>x</Name></Motion>");
    QTest::newRow("wrong root") << QByteArray("<Config><Motion><Name>x</Name></Motion></Config>");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("entity") << QByteArray("<!DOCTYPE Camera [<!ENTITY x SYSTEM \"/etc/hostname\">]>"
                                          "<Camera><Motion><Name>&x;</Name></Motion></Camera>");
}

// A file that does not load leaves the current document: it is saved as before.
void TestKestrune::failedLoadKeepsDocument()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.xml");
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    Controller controller(&m_manager);
    QVERIFY(controller.setConfig(Sample));
    const QString before = dir.filePath("before.xml");
    QVERIFY(controller.saveConfig(before));
    QVERIFY(!controller.setConfig(bad));
    const QString after = dir.filePath("after.xml");
    QVERIFY(controller.saveConfig(after));
    QFile one(before);
    QFile two(after);
    QVERIFY(one.open(QIODevice::ReadOnly) && two.open(QIODevice::ReadOnly));
    const QByteArray saved = one.readAll();
    // Makes the comparison below meaningful, as two empty files would be equal too.
    QVERIFY(saved.startsWith("<Camera>\n <Image>"));
    QCOMPARE(two.readAll(), saved);
}

// Fixes the object sizes that host code is compiled against. Each class has room for one pointer
// beyond its base, and Config has no base, so a further data member in any of the three changes a
// size and fails here.
void TestKestrune::onePointerOfData()
{
    QCOMPARE(sizeof(Controller), sizeof(QObject) + sizeof(void *));
    QCOMPARE(sizeof(Kestrune::HTTPRequestHandler), sizeof(QObject) + sizeof(void *));
    QCOMPARE(sizeof(Kestrune::Config), sizeof(void *));
}

void TestKestrune::setConfigSaysWhy_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file; "DIR": a directory
    // The error is carried as int, a type that needs no metatype declaration to be a column.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");

    using E = Controller::Error;
    QByteArray deep = "<Camera>";
    // One root and 300 nested elements make 301 levels, above the limit of 256. No tag is closed,
    // so the depth error has to be raised before the parser reaches the end and finds the document
    // incomplete.
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    QTest::newRow("good") << QByteArray("<Camera><Motion><Name>x</Name></Motion></Camera>") << int(E::NoError) << "";
    QTest::newRow("missing") << QByteArray() << int(E::FileNotFound) << "no such file";
    QTest::newRow("directory") << QByteArray("DIR") << int(E::FileUnreadable) << "is a directory";
    // Reasons are compared as prefixes, so a row may stop early: here before the closing bracket,
    // and in the next row before the column number.
    QTest::newRow("empty") << QByteArray("") << int(E::FileNotWellFormed) << "not an XML file (line 1, column 0: Premature end of document";
    QTest::newRow("damaged") << QByteArray("<Camera>\n <Motion>\n  <Name>x</Nome>") << int(E::FileNotWellFormed)
                             << "not an XML file (line 3, column ";
    QTest::newRow("too deep") << deep << int(E::FileTooDeep) << "nested deeper than 256 levels";
    QTest::newRow("external entity") << QByteArray("<!DOCTYPE Camera [<!ENTITY x SYSTEM \"/etc/hostname\">]>"
                                                   "<Camera><Motion><Name>a&x;b</Name></Motion></Camera>")
                                     << int(E::FileEntityRefused) << "declares the external entity \"x\"";
    // The file itself does not declare x but names an external DTD. The refusal therefore comes
    // from the use of the entity, not from its declaration as in the row above.
    QTest::newRow("undeclared entity") << QByteArray("<!DOCTYPE Camera SYSTEM \"camera.dtd\">"
                                                     "<Camera><Motion><Name>a&x;b</Name></Motion></Camera>")
                                       << int(E::FileEntityRefused) << "uses the entity \"x\"";
    QTest::newRow("wrong root") << QByteArray("<Config/>") << int(E::FileNotConfiguration)
                                << "not a camera configuration (its root element is <Config>, expected <Camera>)";
}

// Checks that the three ways of learning the result agree: the return value, error() and
// errorString(). A good load gives true, NoError and an empty string. A failed one gives a text
// such as the path, then ": no such file".
void TestKestrune::setConfigSaysWhy()
{
    QFETCH(QByteArray, content);
    QFETCH(int, error);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath("camera.xml");
    if (content == "DIR") {
        // Uses the temporary directory itself as the path, which exists but cannot be read as a
        // file.
        path = dir.path();
    } else if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Controller controller(&m_manager);
    controller.init(QStringLiteral("cam"), QString(), QString());
    QCOMPARE(controller.setConfig(path), error == int(Controller::Error::NoError));
    QCOMPARE(int(controller.error()), error);
    if (reason.isEmpty())
        QCOMPARE(controller.errorString(), QString());
    else
        QVERIFY2(controller.errorString().startsWith(path + QStringLiteral(": ") + reason), qPrintable(controller.errorString()));
}

namespace {
// Names the call that should write a row's text, so one test body can reach the same text in
// several ways.
enum class Step { SendRequest, Capture, FaithfulCapture, Replay, Reset, UnknownGroup, SaveFailure, ControllerSaveFailure, LoadFailure };
} // namespace
// Lets Step be a test data column. The macro specializes a Qt template and so has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Step)

// Hosts pick the fixed texts out by their message context: each keeps its unit and the
// function's signature, by whichever road it is written.
void TestKestrune::fixedTextContexts_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("function");

    const QString handler = QStringLiteral("Tools/Kestrune/httprequesthandler");
    const QString controller = QStringLiteral("Tools/Kestrune/kestrune");
    const QString sent = QStringLiteral("Request sent");
    const QString sendRequest =
        QStringLiteral("QNetworkReply* Kestrune::HTTPRequestHandler::sendRequest(const QUrl&, QNetworkAccessManager*)");
    QTest::newRow("Request sent, by the host") << Step::SendRequest << sent << handler << sendRequest;
    QTest::newRow("Request sent, capture") << Step::Capture << sent << handler << sendRequest;
    QTest::newRow("Request sent, faithful capture") << Step::FaithfulCapture << sent << handler << sendRequest;
    QTest::newRow("Request sent, replay") << Step::Replay << sent << handler << sendRequest;
    QTest::newRow("Request sent, reset") << Step::Reset << sent << handler << sendRequest;
    // File and function are compared as plain strings, so the signature must match to the
    // character, including the space between the two closing angle brackets.
    QTest::newRow("Error: Groupname does not exist") << Step::UnknownGroup << QStringLiteral("Error: Groupname does not exist")
        << handler
        << QStringLiteral("QVector<QMap<QString, QString> > Kestrune::HTTPRequestHandler::getParams(const QString&, "
                          "QNetworkAccessManager*)");
    QTest::newRow("Parameter resetted!") << Step::Reset << QStringLiteral("Parameter resetted!") << controller
        << QStringLiteral("void Kestrune::Kestrune::resetConfig()");
    QTest::newRow("All requests done!") << Step::Replay << QStringLiteral("All requests done!") << controller
        << QStringLiteral("void Kestrune::Kestrune::startNextRequest()");
    QTest::newRow("Failed to write data!") << Step::SaveFailure << QStringLiteral("Failed to write data!")
        << QStringLiteral("Tools/Kestrune/config") << QStringLiteral("void Kestrune::Config::saveConfig(const QString&)");
    // Same expected context as the row above: a save through the controller still has to be
    // reported under Config's file and function.
    QTest::newRow("Failed to write data!, controller") << Step::ControllerSaveFailure << QStringLiteral("Failed to write data!")
        << QStringLiteral("Tools/Kestrune/config") << QStringLiteral("void Kestrune::Config::saveConfig(const QString&)");
    QTest::newRow("load error") << Step::LoadFailure << QStringLiteral("\"+++Error while setting config+++\"") << controller
        << QStringLiteral("void Kestrune::Kestrune::configError(const QString&)");
}

// Runs one step against a simulated camera, then checks the context of the messages with the row's
// text.
void TestKestrune::fixedTextContexts()
{
    QFETCH(Step, step);
    QFETCH(QString, text);
    QFETCH(QString, file);
    QFETCH(QString, function);

    CameraSim camera;
    QVERIFY(camera.start());
    QTemporaryDir dir;
    const QString unwritable = dir.filePath(QStringLiteral("missing/dir/saved.xml"));
    Controller controller(&m_manager);
    controller.init(camera.address(), QString(), QString());
    Kestrune::HTTPRequestHandler handler;
    handler.init(camera.address(), QString(), QString());

    // Starts after both init calls, so their messages are not recorded. Being declared last, it is
    // destroyed first, and the previous handler is back before the controller and the camera go
    // away.
    MessageCapture capture;
    switch (step) {
    case Step::SendRequest:
        // The caller deletes the returned reply, here without waiting for an answer, as the text
        // has to be written by the time sendRequest returns.
        delete handler.sendRequest(QUrl(QStringLiteral("http://%1/axis-cgi/admin/param.cgi?action=list&group=Image").arg(camera.address())),
                                   &m_manager);
        break;
    case Step::Capture:
    case Step::FaithfulCapture:
        controller.setFaithful(step == Step::FaithfulCapture);
        controller.getConfig();
        break;
    case Step::Replay:
        QVERIFY(controller.setConfig(Sample));
        // No event loop is run after the switch, so startRequests has to work through the whole
        // queue before it returns; otherwise the row for "All requests done!" would find no
        // message.
        controller.startRequests();
        break;
    case Step::Reset:
        controller.resetConfig();
        break;
    case Step::UnknownGroup:
        QVERIFY(handler.getParams(QStringLiteral("Nothing"), &m_manager).isEmpty());
        break;
    case Step::SaveFailure: {
        Kestrune::Config config;
        config.init();
        QVERIFY(!config.saveConfig(unwritable));
        break;
    }
    case Step::ControllerSaveFailure:
        QVERIFY(controller.setConfig(Sample));
        QVERIFY(!controller.saveConfig(unwritable));
        break;
    case Step::LoadFailure:
        QVERIFY(!controller.setConfig(dir.filePath(QStringLiteral("missing.xml"))));
        break;
    }

    // Without this check a text that was not written at all would pass, because the loop below
    // would have nothing to compare.
    QVERIFY2(capture.count(text) > 0, qPrintable(text + QLatin1String(" was not written")));
    // Looks at each message with the text, not just the first, since one step can send several
    // requests and every one must carry the same context.
    for (const Message &message : std::as_const(capture.messages)) {
        if (message.text != text)
            continue;
        QCOMPARE(message.file, file);
        QCOMPARE(message.function, function);
    }
}

// Creates a QCoreApplication, which gives networking its event loop without needing a display. The
// moc include below is required because the Q_OBJECT class is declared in this source file, not in
// a header.
QTEST_GUILESS_MAIN(TestKestrune)
#include "tst_kestrune.moc"
