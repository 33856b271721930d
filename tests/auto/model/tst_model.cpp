/*
 * Edits a configuration held in memory and checks the outcome: an accepted edit must survive being
 * written to a file and read back, a refused one must leave the configuration as it was. The tests
 * start from fixture(), which parses the XML text below, except the one that reads a document of
 * the first format. The single edits are functions kept in a data table, and one test body runs
 * them row by row. Two further tests add objects that refer to each other, and compare an edited
 * copy with its original both in memory and through files.
 */
#include <QTemporaryDir>
#include <QTest>

#include <Kestrune/configuration.h>
#include <Kestrune/kestrune.h>

using Kestrune::Configuration;
using Kestrune::ConfigurationObject;
using Kestrune::ObjectDifference;
using Kind = Kestrune::ConfigurationObject::Kind;

namespace {

// Of every kind, with references both ways and the settings of a group.
const char Fixture[] = "<CameraConfiguration version=\"2\">\n"
                       " <Image token=\"I0\">\n"
                       "  <Parameter name=\"Appearance.Resolution\">1920x1080</Parameter>\n"
                       " </Image>\n"
                       " <Motion>\n"
                       "  <Parameter name=\"Mode\">fast</Parameter>\n"
                       " </Motion>\n"
                       " <Motion token=\"M0\">\n"
                       "  <Parameter name=\"Name\">Gate</Parameter>\n"
                       "  <Parameter name=\"Top\">50</Parameter>\n"
                       " </Motion>\n"
                       " <Motion token=\"M3\">\n"
                       "  <Parameter name=\"Name\">Yard</Parameter>\n"
                       " </Motion>\n"
                       " <EventServer token=\"T0\">\n"
                       "  <Parameter name=\"Name\">Recorder</Parameter>\n"
                       "  <Parameter name=\"Password\" unknown=\"secret\"/>\n"
                       " </EventServer>\n"
                       " <Event token=\"E0\">\n"
                       "  <Parameter name=\"Name\">Alarm</Parameter>\n"
                       "  <Parameter name=\"Window\" refers=\"Motion\">M3</Parameter>\n"
                       "  <Action token=\"A0\">\n"
                       "   <Parameter name=\"Name\">Notify</Parameter>\n"
                       "   <Parameter name=\"Server\" refers=\"EventServer\">T0</Parameter>\n"
                       "  </Action>\n"
                       " </Event>\n"
                       "</CameraConfiguration>\n";

// Parses the text anew on each call, so a test can hold a configuration against a fresh one and
// not just against another copy. A fixture that does not read ends the whole run: QVERIFY returns
// without a value, so it cannot be used in a function that returns one.
Configuration fixture()
{
    Configuration configuration;
    QString error;
    if (!configuration.read(QByteArray(Fixture), &error))
        qFatal("the fixture does not read: %s", qPrintable(error));
    return configuration;
}

// The settings of a group carry no token in the file, so they are found by walking the objects of
// their kind. In the fixture only Motion has them, the element with Mode; for another kind the
// result is a default-constructed object.
ConfigurationObject groupSettings(const Configuration &configuration, Kind kind)
{
    for (const ConfigurationObject &object : configuration.objects(kind)) {
        if (object.isGroupSettings())
            return object;
    }
    return ConfigurationObject();
}

// One edit of a table row; the reason of a refusal in @p error.
using Edit = std::function<bool(Configuration &, QString *)>;

} // namespace

// Lets the std::function be stored as a column of the test data. The macro specializes a template
// of the global namespace, which is why it stands outside the unnamed one.
Q_DECLARE_METATYPE(Edit)

class TestModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls a slot ending in _data first, then the slot of the same name once for each row
    // it made.
    void edits_data();
    void edits();
    void addedObjects();
    void firstFormatIsNotEdited();
    void compareInMemoryIsTheFilesCompare();
};

// Each row fills either the refusal or the written text and leaves the other empty; edits()
// chooses its checks by which one it finds. The functions capture by value because they run after
// this method has returned, when its locals are gone.
void TestModel::edits_data()
{
    QTest::addColumn<Edit>("edit");
    // Empty: accepted. Otherwise a part of the reason it is refused.
    QTest::addColumn<QString>("refusal");
    // Accepted: the file text the edited configuration writes holds this.
    QTest::addColumn<QString>("written");

    // Looks the window up in the configuration about to be edited, not in the one it was copied
    // from. A token that is not there gives a null object, which the row with M7 relies on.
    const auto window = [](const Configuration &c, const char *token) { return c.object(Kind::Motion, QLatin1String(token)); };
    QTest::newRow("set a value") << Edit([=](Configuration &c, QString *e) {
        return c.setParameter(window(c, "M0"), QStringLiteral("Top"), QStringLiteral("70"), e);
    }) << QString() << "<Parameter name=\"Top\">70</Parameter>";
    // M0 has no Area.Left in the fixture, so setting it adds it. The dotted path stays the name of
    // one Parameter element; no element is nested for Area.
    QTest::newRow("add a nested value") << Edit([=](Configuration &c, QString *e) {
        return c.setParameter(window(c, "M0"), QStringLiteral("Area.Left"), QStringLiteral("10"), e);
    }) << QString() << "<Parameter name=\"Area.Left\">10</Parameter>";
    QTest::newRow("set a setting of the group") << Edit([=](Configuration &c, QString *e) {
        return c.setParameter(groupSettings(c, Kind::Motion), QStringLiteral("Mode"), QStringLiteral("slow"), e);
    }) << QString() << "<Parameter name=\"Mode\">slow</Parameter>";
    // Window already refers to M3. Setting it as a plain value must keep the refers attribute and
    // change only the token, to M0.
    QTest::newRow("a reference set to another object of its kind") << Edit([=](Configuration &c, QString *e) {
        return c.setParameter(c.object(Kind::Event, QStringLiteral("E0")), QStringLiteral("Window"), QStringLiteral("M0"), e);
    }) << QString() << "<Parameter name=\"Window\" refers=\"Motion\">M0</Parameter>";
    // The same call with a token no window has: a reference may not be left pointing at nothing,
    // even when it is set as text.
    QTest::newRow("a reference set to no object") << Edit([=](Configuration &c, QString *e) {
        return c.setParameter(c.object(Kind::Event, QStringLiteral("E0")), QStringLiteral("Window"), QStringLiteral("M9"), e);
    }) << "Motion M9 is not in the configuration" << QString();
    // Trigger is new to E0. The refers attribute comes from the kind of the object given, here a
    // Motion window.
    QTest::newRow("set a reference") << Edit([=](Configuration &c, QString *e) {
        return c.setReference(c.object(Kind::Event, QStringLiteral("E0")), QStringLiteral("Trigger"), window(c, "M0"), e);
    }) << QString() << "<Parameter name=\"Trigger\" refers=\"Motion\">M0</Parameter>";
    // The window is added to a copy, so the edited configuration does not hold it. Its token is
    // M4, one past the highest in use: the fixture has M0 and M3, and the gap at M1 is not filled.
    QTest::newRow("a reference to an object not held") << Edit([=](Configuration &c, QString *e) {
        Configuration other = c;
        return c.setReference(window(c, "M0"), QStringLiteral("Next"), other.addObject(Kind::Motion, {{"Name", "Door"}}), e);
    }) << "Motion Motion.M4 is not in the configuration" << QString();
    QTest::newRow("a reference to an image source") << Edit([=](Configuration &c, QString *e) {
        return c.setReference(window(c, "M0"), QStringLiteral("Source"), c.object(Kind::Image, QStringLiteral("I0")), e);
    }) << "cannot be referred to" << QString();
    QTest::newRow("a reference from the settings of a group") << Edit([=](Configuration &c, QString *e) {
        return c.setReference(groupSettings(c, Kind::Motion), QStringLiteral("First"), window(c, "M0"), e);
    }) << "a setting of a group refers to no object" << QString();
    // Split at its dots the path gives "Area", "" and "Left"; the empty middle part is what gets
    // it refused.
    QTest::newRow("a path with an empty component") << Edit([=](Configuration &c, QString *e) {
        return c.setParameter(window(c, "M0"), QStringLiteral("Area..Left"), QStringLiteral("1"), e);
    }) << "is no parameter path" << QString();
    // XML 1.0 has no way to write the character U+0001, not even escaped, so the value must be
    // turned away when it is set and not when the file is saved.
    QTest::newRow("a value a file cannot carry") << Edit([=](Configuration &c, QString *e) {
        return c.setParameter(window(c, "M0"), QStringLiteral("Name"), QStringLiteral("a\x01"), e);
    }) << "control characters" << QString();
    QTest::newRow("an object not held") << Edit([=](Configuration &c, QString *e) {
        Configuration other = c;
        return c.setParameter(other.addObject(Kind::Motion, {{"Name", "Door"}}), QStringLiteral("Top"), QStringLiteral("1"), e);
    }) << "Motion Motion.M4 is not in the configuration" << QString();
    QTest::newRow("a null object") << Edit([=](Configuration &c, QString *e) {
        return c.setParameter(window(c, "M7"), QStringLiteral("Top"), QStringLiteral("1"), e);
    }) << "no object given" << QString();
    // The fixture knows only that T0 has a password. Once a value is given, the element carries it
    // as text and the unknown attribute is gone.
    QTest::newRow("a secret's value") << Edit([=](Configuration &c, QString *e) {
        return c.setParameter(c.object(Kind::EventServer, QStringLiteral("T0")), QStringLiteral("Password"), QStringLiteral("s3cret"), e);
    }) << QString() << "<Parameter name=\"Password\">s3cret</Parameter>";
    // Asterisks stand for a value the camera would not show, so storing them would later pass them
    // off as the password. The function returns true only if the edit was accepted and the action
    // holds no such value; the text expected then shows the unknown mark right after Name.
    QTest::newRow("a secret set to a mask is unknown") << Edit([=](Configuration &c, QString *e) {
        const ConfigurationObject action = c.object(Kind::Action, QStringLiteral("A0"), QStringLiteral("E0"));
        return c.setParameter(action, QStringLiteral("Password"), QStringLiteral("******"), e) && !action.hasParameter(QStringLiteral("Password"));
    }) << QString() << "<Parameter name=\"Name\">Notify</Parameter>\n   <Parameter name=\"Password\" unknown=\"secret\"/>";
    // The whole element is expected, from its opening to its closing tag, so a Top left behind
    // would break the match.
    QTest::newRow("remove a parameter") << Edit([=](Configuration &c, QString *e) {
        return c.removeParameter(window(c, "M0"), QStringLiteral("Top"), e);
    }) << QString() << "<Motion token=\"M0\">\n  <Parameter name=\"Name\">Gate</Parameter>\n </Motion>";
    // The action must follow Name directly, which shows that no trace of Window stays between
    // them.
    QTest::newRow("remove a reference") << Edit([=](Configuration &c, QString *e) {
        return c.removeParameter(c.object(Kind::Event, QStringLiteral("E0")), QStringLiteral("Window"), e);
    }) << QString() << "<Parameter name=\"Name\">Alarm</Parameter>\n  <Action token=\"A0\">";
    QTest::newRow("remove a parameter not held") << Edit([=](Configuration &c, QString *e) {
        return c.removeParameter(window(c, "M0"), QStringLiteral("Left"), e);
    }) << "has no parameter Left" << QString();
    // Nothing in the fixture refers to M0, so it may go. The window left over keeps its token M3:
    // tokens are not renumbered, as that would break the reference from E0.
    QTest::newRow("remove an object") << Edit([=](Configuration &c, QString *e) {
        return c.removeObject(window(c, "M0"), e);
    }) << QString() << " <Motion token=\"M3\">";
    QTest::newRow("remove an object referred to") << Edit([=](Configuration &c, QString *e) {
        return c.removeObject(window(c, "M3"), e);
    }) << "Event.E0.Window refers to it" << QString();
    // The order matters: the Server of action A0 refers to T0, so the server can go only once the
    // event has taken its action with it. The text expected has the last window followed at once
    // by the end of the document.
    QTest::newRow("remove an event with its actions") << Edit([=](Configuration &c, QString *e) {
        return c.removeObject(c.object(Kind::Event, QStringLiteral("E0")), e)
            && c.removeObject(c.object(Kind::EventServer, QStringLiteral("T0")), e);
    }) << QString() << "</Motion>\n</CameraConfiguration>";
    QTest::newRow("remove an image source") << Edit([=](Configuration &c, QString *e) {
        return c.removeObject(c.object(Kind::Image, QStringLiteral("I0")), e);
    }) << "never removed" << QString();
    QTest::newRow("remove the settings of a group") << Edit([=](Configuration &c, QString *e) {
        return c.removeObject(groupSettings(c, Kind::Motion), e);
    }) << "never removed" << QString();
    // addObject() reports a refusal by returning a null object, so the rows that add turn this
    // into the true or false edits() expects.
    QTest::newRow("add an image source") << Edit([=](Configuration &c, QString *e) {
        return !c.addObject(Kind::Image, {{"Name", "Second"}}, ConfigurationObject(), e).isNull();
    }) << "fixed channel" << QString();
    QTest::newRow("add an action without event") << Edit([=](Configuration &c, QString *e) {
        return !c.addObject(Kind::Action, {{"Name", "Mail"}}, ConfigurationObject(), e).isNull();
    }) << "an action belongs to an event" << QString();
    // A parent is given this time, but of the wrong kind: an action needs an event, not just any
    // object.
    QTest::newRow("add an action to a window") << Edit([=](Configuration &c, QString *e) {
        return !c.addObject(Kind::Action, {{"Name", "Mail"}}, window(c, "M0"), e).isNull();
    }) << "an action belongs to an event" << QString();
    // Name is fine, but ".Top" starts with an empty component. The add fails as a whole: edits()
    // then finds the configuration equal to the original, with no window that has only its name.
    QTest::newRow("add a window with a bad parameter") << Edit([=](Configuration &c, QString *e) {
        return !c.addObject(Kind::Motion, {{"Name", "Door"}, {".Top", "1"}}, ConfigurationObject(), e).isNull();
    }) << "is no parameter path" << QString();
}

// An accepted edit leaves a configuration whose file reads back as it; a refused one
// changes nothing.
void TestModel::edits()
{
    QFETCH(Edit, edit);
    QFETCH(QString, refusal);
    QFETCH(QString, written);
    // The edit is applied to a copy, so the original stays at hand to tell whether a refused edit
    // left anything behind.
    const Configuration original = fixture();
    Configuration edited = original;
    QString error;
    const bool accepted = edit(edited, &error);
    // Compared with a fresh parse: if the copy shared its data and the edit wrote through, the
    // original would have changed with it.
    QCOMPARE(fixture(), original); // the copy it came from is untouched
    if (!refusal.isEmpty()) {
        QVERIFY(!accepted);
        QVERIFY2(error.contains(refusal), qPrintable(error));
        QCOMPARE(edited, original);
        return;
    }
    QVERIFY2(accepted, qPrintable(error));
    // An edit that reports success without doing anything ends here.
    QVERIFY(edited != original);
    const QByteArray text = edited.toFaithfulFile();
    QVERIFY2(text.contains(written.toUtf8()), text.constData());
    Configuration again;
    // Reading the written text back shows that the file loses nothing of the edit, which the
    // search for one fragment above cannot show.
    QVERIFY2(again.read(text, &error), qPrintable(error));
    QCOMPARE(again, edited);
}

// A new object takes the next token of its kind, stands in file order, is found at once,
// and its references are read as a capture reads them.
void TestModel::addedObjects()
{
    Configuration configuration = fixture();
    QString error;
    const ConfigurationObject window = configuration.addObject(Kind::Motion, {{"Name", "Door"}, {"Top", "5"}}, {}, &error);
    QVERIFY2(!window.isNull(), qPrintable(error));
    // The highest window token in the fixture is M3.
    QCOMPARE(window.token(), QStringLiteral("M4"));
    QCOMPARE(configuration.object(Kind::Motion, QStringLiteral("M4")), window);
    QCOMPARE(configuration.objectsNamed(Kind::Motion, QStringLiteral("Door")), {window});

    // Window is given as plain text. It becomes a reference because M4, added just before, is a
    // window by then; the order of the two calls is therefore part of the test.
    const ConfigurationObject event = configuration.addObject(Kind::Event, {{"Name", "Night"}, {"Window", "M4"}}, {}, &error);
    QVERIFY2(!event.isNull(), qPrintable(error));
    QCOMPARE(event.token(), QStringLiteral("E1"));
    QVERIFY(event.isReference(QStringLiteral("Window")));
    QCOMPARE(configuration.referredObject(event, QStringLiteral("Window")), window);
    // A value that names nothing stays a value.
    const ConfigurationObject other = configuration.addObject(Kind::Event, {{"Name", "Day"}, {"Window", "M9"}}, {}, &error);
    // This event is added all the same and takes E2, which the order checked below includes.
    QVERIFY(!other.isReference(QStringLiteral("Window")));

    // Action tokens count within their event: E0 has an A0 already, yet the first action of E1 is
    // A0 too. That is why an action is looked up by its own token and that of its event.
    const ConfigurationObject action = configuration.addObject(Kind::Action, {{"Name", "Mail"}, {"Server", "T0"}}, event, &error);
    QVERIFY2(!action.isNull(), qPrintable(error));
    QCOMPARE(action.token(), QStringLiteral("A0")); // the first of its event
    QCOMPARE(action.eventToken(), QStringLiteral("E1"));
    QCOMPARE(configuration.actionsOf(event), {action});
    QCOMPARE(configuration.eventOf(action), event);
    QVERIFY(action.isReference(QStringLiteral("Server")));

    QStringList order;
    for (const ConfigurationObject &object : configuration.objects())
        order.append(object.path());
    // Objects are grouped by kind, not by when they were added: M4 stands before the server
    // although the file had no such window. Actions come after all events, ordered by the event
    // they belong to.
    QCOMPARE(order, (QStringList {"Image.I0", "Motion", "Motion.M0", "Motion.M3", "Motion.M4", "EventServers.TCP.T0", "Event.E0",
                                  "Event.E1", "Event.E2", "Event.E0.Actions.A0", "Event.E1.Actions.A0"}));
    // The window is referred to now: it stays.
    QVERIFY(!configuration.removeObject(window, &error));
    QVERIFY2(error.contains(QLatin1String("Event.E1.Window refers to it")), qPrintable(error));
    Configuration again;
    QVERIFY2(again.read(configuration.toFaithfulFile(), &error), qPrintable(error));
    QCOMPARE(again, configuration);
}

// A document of the first format, with parameters as elements of their own and no tokens, can be
// read but not changed. Setting, adding and removing are each tried, and the configuration must
// equal its copy at the end.
void TestModel::firstFormatIsNotEdited()
{
    Configuration configuration;
    QVERIFY(configuration.read("<Camera><Motion><Name>Gate</Name></Motion></Camera>"));
    QCOMPARE(configuration.format(), Configuration::FileFormat::First);
    const Configuration before = configuration;
    QString error;
    // first() needs a list that is not empty; the one Motion element of the text provides the
    // object.
    QVERIFY(!configuration.setParameter(configuration.objects(Kind::Motion).first(), QStringLiteral("Name"), QStringLiteral("x"), &error));
    QVERIFY2(error.contains(QLatin1String("first format")), qPrintable(error));
    QVERIFY(configuration.addObject(Kind::Motion, {{"Name", "Door"}}, {}, &error).isNull());
    QVERIFY(!configuration.removeObject(configuration.objects(Kind::Motion).first(), &error));
    QCOMPARE(configuration, before);
}

// The differences of two configurations in memory are those of their files.
void TestModel::compareInMemoryIsTheFilesCompare()
{
    // The four edits below leave one object added and three changed, each of a different kind, so
    // the expected list also fixes the order in which kinds are reported.
    const Configuration before = fixture();
    Configuration after = before;
    QVERIFY(after.setParameter(after.object(Kind::Motion, QStringLiteral("M0")), QStringLiteral("Name"), QStringLiteral("Front")));
    QVERIFY(after.setReference(after.object(Kind::Event, QStringLiteral("E0")), QStringLiteral("Window"),
                               after.object(Kind::Motion, QStringLiteral("M0"))));
    // Takes T1, as the fixture has T0.
    QVERIFY(!after.addObject(Kind::EventServer, {{"Name", "Archive"}}).isNull());
    QVERIFY(after.removeParameter(after.object(Kind::Image, QStringLiteral("I0")), QStringLiteral("Appearance.Resolution")));

    const QList<ObjectDifference> differences = Configuration::compare(before, after);
    QTemporaryDir dir;
    QVERIFY(before.save(dir.filePath(QStringLiteral("before.xml"))));
    QVERIFY(after.save(dir.filePath(QStringLiteral("after.xml"))));
    QList<ObjectDifference> ofFiles;
    // Both files are written by save(), so equal lists also mean that saving adds no difference
    // and hides none.
    QVERIFY(Kestrune::Kestrune::compareFiles(dir.filePath(QStringLiteral("before.xml")), dir.filePath(QStringLiteral("after.xml")), &ofFiles));
    QCOMPARE(differences, ofFiles);

    // Puts each difference as change, kind and path, such as "2 Motion Motion.M0". An object
    // without a path in the later configuration is named by its earlier one.
    QStringList changes;
    for (const ObjectDifference &difference : differences)
        changes.append(QStringLiteral("%1 %2 %3").arg(int(difference.change())).arg(difference.kind(),
                                                                                  difference.afterPath().isEmpty() ? difference.beforePath()
                                                                                                                   : difference.afterPath()));
    // Image changed; the window renamed; the new server added; the event now names M0: by kind.
    QCOMPARE(changes, (QStringList {"2 Image Image.I0", "2 Motion Motion.M0", "1 EventServer EventServers.TCP.T1", "2 Event Event.E0"}));
    // A configuration has no differences from itself, even after edits.
    QVERIFY(Configuration::compare(after, after).isEmpty());
}

// Provides a main() with a QCoreApplication, so no display is needed. The include after it brings
// in the moc output, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
