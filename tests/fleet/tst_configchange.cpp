// What a backup says changed in a camera's file: objects added, removed and changed per kind.

#include <QtTest>

#include "configchange.h"

using KestruneCli::compareConfigurations;
using KestruneCli::describeChange;

// QtTest runs describe() once per row of describe_data(). A row holds the text of a camera's file
// before and after, whether there was a file before, and the sentence that compareConfigurations()
// and describeChange() together have to give, so a new case is a new row and no new code.
class TstConfigChange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void describe_data();
    void describe();
};

namespace {

// The root has no version here and the objects joined to it carry no tokens, so the rows built on
// it show pairing by content. The objects stay in the order given, which lets a row swap two
// windows and change nothing else.
QByteArray file(const QByteArray &objects)
{
    return "<Camera>\n" + objects + "</Camera>\n";
}

const QByteArray Image = " <Image>\n  <Resolution>1920x1080</Resolution>\n </Image>\n";
const QByteArray Door = " <Motion>\n  <Name>door</Name>\n  <Top>50</Top>\n </Motion>\n";
const QByteArray DoorMoved = " <Motion>\n  <Name>door</Name>\n  <Top>60</Top>\n </Motion>\n";
const QByteArray Yard = " <Motion>\n  <Name>yard</Name>\n </Motion>\n";

// A file with actions under their events, by token.
QByteArray nested(const QByteArray &firstName, const QByteArray &actionEvent, const QByteArray &message)
{
    // The action has token A0 under either event, so moving it changes nothing but the event it
    // stands in. An actionEvent other than E0 or E1 gives a file without the action.
    QByteArray action = "  <Action token=\"A0\">\n   <Parameter name=\"Message\">" + message + "</Parameter>\n  </Action>\n";
    QByteArray text = "<CameraConfiguration version=\"2\">\n";
    text += " <Event token=\"E0\">\n  <Parameter name=\"Name\">" + firstName + "</Parameter>\n";
    if (actionEvent == "E0")
        text += action;
    text += " </Event>\n <Event token=\"E1\">\n  <Parameter name=\"Name\">second</Parameter>\n";
    if (actionEvent == "E1")
        text += action;
    text += " </Event>\n</CameraConfiguration>\n";
    return text;
}

// A file of format 2 of motion windows, each "token name left".
QByteArray windows(const QList<QByteArrayList> &list)
{
    QByteArray text = "<CameraConfiguration version=\"2\">\n";
    for (const QByteArrayList &window : list) {
        // Each inner list needs three entries, as at() asserts on a shorter one. The name comes
        // second in the list but is written last, after Left.
        text += " <Motion token=\"" + window.at(0) + "\">\n  <Parameter name=\"Left\">" + window.at(2)
            + "</Parameter>\n  <Parameter name=\"Name\">" + window.at(1) + "</Parameter>\n </Motion>\n";
    }
    return text + "</CameraConfiguration>\n";
}

} // namespace

void TstConfigChange::describe_data()
{
    QTest::addColumn<QByteArray>("before");
    // Tells a camera without an earlier file from one whose earlier file cannot be read: the first
    // is described as new, the second as changed.
    QTest::addColumn<bool>("hadBefore");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("description");

    QTest::newRow("new") << QByteArray() << false << file(Image + Door + Yard)
                         << QStringLiteral("new: 1 image settings, 2 motion windows");
    QTest::newRow("new, empty camera") << QByteArray() << false << QByteArray("<Camera/>\n") << QStringLiteral("new: no objects");
    QTest::newRow("unchanged") << file(Image + Door) << true << file(Image + Door) << QStringLiteral("unchanged");
    QTest::newRow("window added") << file(Image + Door) << true << file(Image + Door + Yard)
                                  << QStringLiteral("changed: motion windows +1 -0 ~0");
    QTest::newRow("window removed, image changed")
        << file(Image + Door + Yard) << true << file(" <Image>\n  <Resolution>640x480</Resolution>\n </Image>\n" + Door)
        << QStringLiteral("changed: image settings +1 -1 ~0, motion windows +0 -1 ~0");
    // Windows without tokens are compared by their whole content: Top going from 50 to 60 makes
    // the old window removed and another one added, +1 -1 and not ~1.
    QTest::newRow("value changed") << file(Door + Yard) << true << file(DoorMoved + Yard)
                                   << QStringLiteral("changed: motion windows +1 -1 ~0");
    QTest::newRow("same windows, other order") << file(Door + Yard) << true << file(Yard + Door)
                                               << QStringLiteral("changed: the same objects, written differently");
    // Equal objects are counted, not merged into one: two before and one after leave -1.
    QTest::newRow("two equal windows, one gone") << file(Door + Door) << true << file(Door)
                                                 << QStringLiteral("changed: motion windows +0 -1 ~0");
    // The text breaks off inside a window. It counts as a file that held no objects, so the door
    // window is one added and nothing is removed.
    QTest::newRow("earlier file damaged") << QByteArray("<Camera><Motion>") << true << file(Door)
                                          << QStringLiteral("changed: motion windows +1 -0 ~0");
    QTest::newRow("action changed") << nested("first", "E0", "on") << true << nested("first", "E0", "off")
                                    << QStringLiteral("changed: actions +0 -0 ~1");
    // The event is part of what identifies an action: A0 with the same message leaves E0 and
    // appears in E1, hence one removed and one added.
    QTest::newRow("action moved to another event") << nested("first", "E0", "on") << true << nested("first", "E1", "on")
                                                   << QStringLiteral("changed: actions +1 -1 ~0");
    QTest::newRow("event renamed, its action kept") << nested("first", "E0", "on") << true << nested("renamed", "E0", "on")
                                                    << QStringLiteral("changed: events +0 -0 ~1");
    QTest::newRow("what was not kept is no object")
        << file(Door) << true << file(Door + " <Omitted parameter=\"EventServers.HTTP.H0.Name\" reason=\"x\"/>\n")
        << QStringLiteral("changed: the same objects, written differently");
    // Paired by identity, as diff pairs them: a changed object is one changed object.
    QTest::newRow("one window added, two changed")
        << windows({{"M0", "door", "1"}, {"M2", "yard", "2"}}) << true
        << windows({{"M0", "door", "5"}, {"M1", "gate", "0"}, {"M2", "yard", "6"}})
        << QStringLiteral("changed: motion windows +1 -0 ~2");
    // Tokens alone do not pair the windows. Yard goes from M2 to M0 and gate from M3 to M1 with
    // their values kept, so door is the one object gone, although both files have an M0.
    QTest::newRow("renumbered, one removed")
        << windows({{"M0", "door", "1"}, {"M2", "yard", "2"}, {"M3", "gate", "3"}}) << true
        << windows({{"M0", "yard", "2"}, {"M1", "gate", "3"}}) << QStringLiteral("changed: motion windows +0 -1 ~0");
    QTest::newRow("only tokens differ")
        << windows({{"M2", "door", "1"}}) << true << windows({{"M0", "door", "1"}})
        << QStringLiteral("changed: the same objects, written differently");
    QTest::newRow("new, nested") << QByteArray() << false << nested("first", "E1", "on")
                                 << QStringLiteral("new: 2 events, 1 actions");
}

void TstConfigChange::describe()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, hadBefore);
    QFETCH(QByteArray, after);
    QFETCH(QString, description);
    QCOMPARE(describeChange(compareConfigurations(before, hadBefore, after)), description);
}

QTEST_GUILESS_MAIN(TstConfigChange)

#include "tst_configchange.moc"
