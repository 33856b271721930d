#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "camerasim.h"
#include "paramcgi_p.h"
#include "testutil.h"

using Kestrune::ParamCgi::ListingLines;
using Kestrune::ParamCgi::MaxLineLength;
using Kestrune::ParamCgi::MaxStreamedSize;

namespace {

// What a reader handed on.
struct Taken {
    qint64 lines = 0;
    qint64 bytes = 0;
    qint64 longest = 0;

    ListingLines::Sink sink()
    {
        return [this](const QByteArray &line) {
            ++lines;
            bytes += line.size();
            longest = qMax(longest, qint64(line.size()));
        };
    }
};

// A line of @p length bytes of "x", its line break after.
QByteArray line(qint64 length)
{
    return QByteArray(length, 'x') + '\n';
}

} // namespace

class TestListingLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineLength_data();
    void lineLength();
    void listingSize_data();
    void listingSize();
    void linesAcrossChunks();
    void endlessListingEndsAtTheBound();
};

void TestListingLines::lineLength_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("chunks"); // the line, its break included, cut into this many pieces
    QTest::addColumn<bool>("last");  // the reply's last line, without a break
    QTest::addColumn<bool>("taken");

    for (const int chunks : {1, 3}) {
        for (const bool last : {false, true}) {
            const QByteArray how = QByteArray(chunks == 1 ? "whole" : "in pieces") + (last ? ", last" : "");
            QTest::addRow("at the bound, %s", how.constData()) << MaxLineLength << chunks << last << true;
            QTest::addRow("one byte past, %s", how.constData()) << MaxLineLength + 1 << chunks << last << false;
        }
    }
    QTest::newRow("empty") << qint64(0) << 1 << false << true;
}

// No line is longer than 64 KiB, its line break not counted, however it comes.
void TestListingLines::lineLength()
{
    QFETCH(qint64, length);
    QFETCH(int, chunks);
    QFETCH(bool, last);
    QFETCH(bool, taken);

    QByteArray bytes = line(length);
    if (last)
        bytes.chop(1);
    ListingLines reader;
    Taken got;
    bool accepted = reader.take("a=1\n", got.sink());
    const qsizetype piece = bytes.size() / chunks + 1;
    for (qsizetype start = 0; accepted && start < bytes.size(); start += piece)
        accepted = reader.take(QByteArrayView(bytes).sliced(start, qMin(piece, bytes.size() - start)), got.sink());
    if (accepted)
        reader.end(got.sink());
    QCOMPARE(accepted, taken);
    if (taken) {
        QVERIFY(reader.failure().isEmpty());
        QCOMPARE(got.lines, qint64(2));
        QCOMPARE(got.longest, qMax(length, qint64(3)));
    } else {
        QCOMPARE(reader.failure(), QStringLiteral("unexpected answer: a line of more than 64 KiB"));
        QCOMPARE(got.lines, qint64(1));
        // Refused once, it takes nothing more.
        QVERIFY(!reader.take("b=2\n", got.sink()));
        reader.end(got.sink());
        QCOMPARE(got.lines, qint64(1));
    }
}

void TestListingLines::listingSize_data()
{
    QTest::addColumn<qint64>("beyond"); // bytes past the bound
    QTest::addColumn<bool>("taken");

    QTest::newRow("at the bound") << qint64(0) << true;
    QTest::newRow("one byte past") << qint64(1) << false;
}

// A listing holds at most 512 MiB: read to the bound in long lines, the next byte fails it.
void TestListingLines::listingSize()
{
    QFETCH(qint64, beyond);
    QFETCH(bool, taken);

    // 1 MiB of 64 KiB lines, each with its break.
    QByteArray chunk;
    while (chunk.size() < 1024 * 1024)
        chunk += line(64 * 1024 - 1);
    QCOMPARE(chunk.size(), 1024 * 1024);
    QCOMPARE(MaxStreamedSize % chunk.size(), 0);

    ListingLines reader;
    Taken got;
    for (qint64 i = 0; i < MaxStreamedSize / chunk.size(); ++i)
        QVERIFY(reader.take(chunk, got.sink()));
    QCOMPARE(reader.size(), MaxStreamedSize);
    QCOMPARE(got.lines, MaxStreamedSize / (64 * 1024));
    QCOMPARE(reader.take(QByteArray(beyond, '\n'), got.sink()), taken);
    reader.end(got.sink());
    if (taken) {
        QVERIFY(reader.failure().isEmpty());
    } else {
        QCOMPARE(reader.failure(), QStringLiteral("unexpected answer: a list of more than 512 MiB"));
        QCOMPARE(reader.size(), MaxStreamedSize);
        QCOMPARE(got.lines, MaxStreamedSize / (64 * 1024));
    }
}

// Lines come out whole and in order wherever the chunks cut them; "\r" stays for the caller.
void TestListingLines::linesAcrossChunks()
{
    const QByteArray listing = "root.Motion.M0.Name=front\r\nroot.Motion.M0.Top=50\n\nroot.Motion.M1.Name=back";
    for (qsizetype size = 1; size <= listing.size(); ++size) {
        ListingLines reader;
        QList<QByteArray> lines;
        const ListingLines::Sink sink = [&lines](const QByteArray &line) { lines.append(QByteArray(line.constData(), line.size())); };
        for (qsizetype start = 0; start < listing.size(); start += size)
            QVERIFY(reader.take(QByteArrayView(listing).sliced(start, qMin(size, listing.size() - start)), sink));
        reader.end(sink);
        QCOMPARE(lines, QList<QByteArray>({"root.Motion.M0.Name=front\r", "root.Motion.M0.Top=50", "", "root.Motion.M1.Name=back"}));
        QCOMPARE(reader.size(), listing.size());
    }
}

// A camera that never stops listing is read to the bound and no further, holding nothing of
// what it read, and the request fails as a listing too long.
void TestListingLines::endlessListingEndsAtTheBound()
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    QVERIFY(writeCameraState(state, {{"Motion.M0.Name", "front_door"}}));
    CameraSim camera;
    QVERIFY(camera.start({QStringLiteral("--state"), state, QStringLiteral("--fault"), QStringLiteral("group=Motion=endless")}));
    QNetworkAccessManager manager;
    Kestrune::CgiTarget target;
    target.address = camera.address();
    // The bound, not the clock, ends it; a sanitized build takes minutes to read so much.
    target.timeout = 0;
    Kestrune::CgiExchange exchange(&manager, target, target.url(Kestrune::ParamCgi::listQuery(QStringLiteral("Motion"))));
    qint64 lines = 0;
    qint64 characters = 0;
    exchange.setLineSink([&](const QString &line) {
        ++lines;
        characters += line.size() + 1;
    });
    QSignalSpy finished(&exchange, &Kestrune::CgiExchange::finished);
    exchange.start();
    QVERIFY(finished.wait(900000));
    const Kestrune::ParamCgi::Verdict verdict = exchange.verdict();
    QCOMPARE(verdict.error, Kestrune::Error::UnexpectedAnswer);
    QCOMPARE(verdict.text, QStringLiteral("unexpected answer: a list of more than 512 MiB"));
    // Every line taken was a whole one of the camera's, within the bound; the chunk that
    // passes it is refused whole, and a busy machine reads in large chunks.
    QVERIFY(lines > 0);
    QVERIFY(characters <= MaxStreamedSize);
    QVERIFY2(characters > MaxStreamedSize / 2, qPrintable(QString::number(characters)));
}

QTEST_GUILESS_MAIN(TestListingLines)

#include "tst_listinglines.moc"
