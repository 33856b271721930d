/*
 * Turns the measured parts of each benchmark row into one JSON report and renders that report as a
 * plain text table or as Markdown. build() does the arithmetic: it picks the baseline for the
 * row's family, derives ratios, growth and memory per request, and records each target as a bool.
 * table() and markdown() take only the JSON object, and both go through cells(), columns(),
 * headerLines() and memoryLines(), so their figures agree. Results must reach build() with the
 * smaller rows of a family first, because growth is computed against the row that came before.
 */
#include "report.h"

#include <algorithm>

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSysInfo>
#include <QThread>

using Workload::Family;

namespace Report {

namespace {

// The targets: measured and printed, never asserted.
constexpr double TransportTarget = 1.1; // capture, reset and replay against the bare loop
constexpr double LoadTarget = 1.0;      // load against plain QDomDocument::setContent
constexpr double SaveTarget = 1.5;      // save against plain QDomDocument::toString
// Compared with growth_10x, which build() scales to a tenfold step even when two rows differ by
// another factor. 12.0 leaves 20 percent above strictly linear cost.
constexpr double LinearTarget = 12.0;   // 10x work may cost about 10x time
constexpr double MemoryTarget = 64.0;   // bytes of resident growth per replayed request
// Runs with less work still get their bytes-per-request figure, but no verdict on it.
constexpr int MemoryCheckRequests = 10000;
// A replay of 100,000 objects peaks at a quarter of the 633 MB it once took.
constexpr double ReplayPeakTargetMb = 633.0 / 4;
// The peak target applies from this much work upwards; smaller replays are not judged by it.
constexpr int ReplayPeakRequests = 100000;

// Returns the text after the colon on the first line that starts with the key, so "MemTotal:
// 16000000 kB" gives "16000000 kB". /proc/cpuinfo repeats its keys for each CPU, and the first
// match stands for them all. An unreadable file or an absent key gives an empty string, which
// leaves the field blank in the header.
QString procField(const QString &path, const QByteArray &key)
{
    // Files under /proc report size 0, so read them whole instead of up to atEnd().
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    }
    return QString();
}

// Runs a program and returns the first line of its standard output, trimmed. This blocks the
// caller for up to five seconds.
QString commandLine(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // False covers a program that could not be started as well as one still running at the
    // timeout; both give an empty string instead of failing the report.
    if (!process.waitForFinished(5000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString seconds(double s)
{
    if (s <= 0)
        return QStringLiteral("-");
    return s < 0.1 ? QString::number(s, 'f', 4) : QString::number(s, 'f', 3);
}

// "0.142 (0.131-0.160)": the median with the fastest and slowest run.
QString spreadSeconds(const QJsonObject &row, const QString &key)
{
    const QString median = seconds(row.value(key).toDouble());
    // insertSpread() writes the _min and _max keys together, so testing one of them is enough.
    // Without them the median stands alone, with no brackets.
    if (!row.value(key + QLatin1String("_min")).isDouble())
        return median;
    return QStringLiteral("%1 (%2-%3)").arg(median, seconds(row.value(key + QLatin1String("_min")).toDouble()),
                                            seconds(row.value(key + QLatin1String("_max")).toDouble()));
}

// The median of @p values with its smallest and largest.
QJsonObject spreadOf(QList<double> values)
{
    // Sorts its own copy, so the caller's run order is untouched. The list must not be empty,
    // since first(), last() and the median all read elements; pairedRatios() checks that before
    // calling.
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    // An even count averages the two middle values: 1, 2, 4, 8 gives (2 + 4) / 2 = 3.
    const double median = n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
    return {{QStringLiteral("median"), median}, {QStringLiteral("min"), values.first()}, {QStringLiteral("max"), values.last()}};
}

// Each run of the library over its baseline's of the same turn.
QJsonValue pairedRatios(const Parts::Result &library, const Parts::Result &baseline)
{
    // Both arrays must be in the order the runs were taken, because index i is what pairs a
    // library run with the baseline run of its turn. Runs of 0.22, 0.20, 0.30 against 0.20, 0.20,
    // 0.20 give ratios 1.1, 1.0, 1.5, hence median 1.1, min 1.0, max 1.5. Pairing keeps a slow
    // spell of the machine that covers a whole turn from distorting the ratio.
    const QJsonArray a = library.extra.value(QStringLiteral("runs_s")).toArray();
    const QJsonArray b = baseline.extra.value(QStringLiteral("runs_s")).toArray();
    // With unequal counts the turns can't be matched up, so the result is null and the caller
    // leaves the spread out.
    if (a.isEmpty() || a.size() != b.size())
        return QJsonValue();
    QList<double> ratios;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // A baseline run of zero can't be divided by; its turn is dropped and the others still
        // count.
        if (b.at(i).toDouble() > 0)
            ratios.append(a.at(i).toDouble() / b.at(i).toDouble());
    }
    return ratios.isEmpty() ? QJsonValue() : QJsonValue(spreadOf(ratios));
}

// Adds "<key>_min" and "<key>_max" from a part's runs.
void insertSpread(QJsonObject *row, const QString &key, const Parts::Result &part)
{
    // Parts without recorded runs add nothing, and spreadSeconds() then shows the bare median.
    if (part.extra.value(QStringLiteral("min_s")).isDouble()) {
        row->insert(key + QLatin1String("_min"), part.extra.value(QStringLiteral("min_s")));
        row->insert(key + QLatin1String("_max"), part.extra.value(QStringLiteral("max_s")));
    }
}

QString ratio(const QJsonValue &value)
{
    return value.isDouble() ? QString::number(value.toDouble(), 'f', 2) + QLatin1Char('x') : QStringLiteral("-");
}

// Takes kilobytes and divides by 1024, so 2048 prints as 2.0. Zero is shown as a dash because it
// stands for a peak that was not read.
QString megabytes(const QJsonValue &kb)
{
    return kb.isDouble() && kb.toDouble() > 0 ? QString::number(kb.toDouble() / 1024.0, 'f', 1) : QStringLiteral("-");
}

QString baselineName(Family family)
{
    return Workload::isNetworkFamily(family) ? QStringLiteral("bare QNAM loop") : QStringLiteral("plain QDomDocument");
}

struct Column
{
    QString title;
    QString key; // into the cells of a row
    bool left = false;
};

// Defines the column order of both the text table and the Markdown table. Each key must match one
// that cells() fills in; a key without a cell yields a blank field, not an error. The first column
// has to stay left-aligned, because table() trims the finished line and would otherwise strip that
// column's padding.
const QList<Column> &columns()
{
    static const QList<Column> all = {
        {QStringLiteral("row"), QStringLiteral("row"), true},
        {QStringLiteral("work"), QStringLiteral("work")},
        {QStringLiteral("Kestrune s"), QStringLiteral("library")},
        {QStringLiteral("baseline s"), QStringLiteral("baseline")},
        {QStringLiteral("ratio"), QStringLiteral("ratio")},
        {QStringLiteral("floor s"), QStringLiteral("floor")},
        {QStringLiteral("vs floor"), QStringLiteral("floor_ratio")},
        {QStringLiteral("curl s"), QStringLiteral("curl")},
        {QStringLiteral("per s"), QStringLiteral("rate")},
        {QStringLiteral("load s"), QStringLiteral("load")},
        {QStringLiteral("RSS MB lib/base"), QStringLiteral("rss")},
        {QStringLiteral("10x work costs lib/base"), QStringLiteral("growth")},
        {QStringLiteral("targets"), QStringLiteral("targets"), true},
    };
    return all;
}

// Formats one JSON row for display, keyed like columns(). It reads only what build() stored, so a
// value that build() left out because a part failed or did not run shows as a dash or a blank.
QMap<QString, QString> cells(const QJsonObject &row)
{
    QMap<QString, QString> c;
    // The unit written by build() tells the families apart here. Floor and curl exist only for
    // network rows, so the other rows get a blank there instead of a dash that would suggest a
    // missing measurement.
    const bool network = row.value(QStringLiteral("unit")).toString() == QLatin1String("requests");
    c[QStringLiteral("row")] = row.value(QStringLiteral("name")).toString();
    c[QStringLiteral("work")] = QStringLiteral("%1 %2").arg(qint64(row.value(QStringLiteral("work")).toDouble()))
                                    .arg(network ? QStringLiteral("req") : QStringLiteral("obj"));
    c[QStringLiteral("library")] = spreadSeconds(row, QStringLiteral("library_s"));
    c[QStringLiteral("baseline")] = spreadSeconds(row, QStringLiteral("baseline_s"));
    c[QStringLiteral("ratio")] = ratio(row.value(QStringLiteral("ratio")));
    // The figure before the brackets is the ratio of the medians, while the brackets hold the
    // extremes of the turn-by-turn ratios, for example "1.05x (0.98-1.12)".
    if (const QJsonObject pairs = row.value(QStringLiteral("ratio_per_run")).toObject(); !pairs.isEmpty())
        c[QStringLiteral("ratio")] += QStringLiteral(" (%1-%2)").arg(pairs.value(QStringLiteral("min")).toDouble(), 0, 'f', 2)
                                          .arg(pairs.value(QStringLiteral("max")).toDouble(), 0, 'f', 2);
    c[QStringLiteral("floor")] = network ? seconds(row.value(QStringLiteral("floor_s")).toDouble()) : QStringLiteral("");
    c[QStringLiteral("floor_ratio")] = network ? ratio(row.value(QStringLiteral("floor_ratio"))) : QStringLiteral("");
    c[QStringLiteral("curl")] = network ? seconds(row.value(QStringLiteral("curl_s")).toDouble()) : QStringLiteral("");
    // Present only when the library part reported a separate setConfig time; other rows stay
    // blank.
    c[QStringLiteral("load")] = row.value(QStringLiteral("set_config_s")).isDouble()
        ? seconds(row.value(QStringLiteral("set_config_s")).toDouble())
        : QString();
    c[QStringLiteral("rate")] = row.value(QStringLiteral("rate_per_s")).isDouble()
        ? QString::number(qRound64(row.value(QStringLiteral("rate_per_s")).toDouble()))
        : QStringLiteral("-");
    c[QStringLiteral("rss")] = megabytes(row.value(QStringLiteral("library_peak_rss_kb"))) + QLatin1Char('/')
        + megabytes(row.value(QStringLiteral("baseline_peak_rss_kb")));
    const QJsonValue growth = row.value(QStringLiteral("growth_10x"));
    const QJsonValue baselineGrowth = row.value(QStringLiteral("baseline_growth_10x"));
    c[QStringLiteral("growth")] = growth.isDouble() ? QString::number(growth.toDouble(), 'f', 1) + QLatin1Char('x')
                                                    : QStringLiteral("-");
    // Appended only when the baseline has a growth of its own, as in "10.4x/9.8x"; a lone number
    // is the library's.
    if (baselineGrowth.isDouble())
        c[QStringLiteral("growth")] += QLatin1Char('/') + QString::number(baselineGrowth.toDouble(), 'f', 1) + QLatin1Char('x');
    QStringList targets;
    const QJsonObject t = row.value(QStringLiteral("targets")).toObject();
    // QJsonObject iterates in key order, so the verdicts appear alphabetically and not in the
    // order build() added them.
    for (auto it = t.constBegin(); it != t.constEnd(); ++it) {
        if (it.value().isBool())
            targets.append(it.key() + (it.value().toBool() ? QStringLiteral(" ok") : QStringLiteral(" MISS")));
    }
    // Failures and errors share the targets column, so a row whose times are missing still shows
    // why.
    if (row.value(QStringLiteral("failures")).toDouble() > 0)
        targets.append(QStringLiteral("%1 FAILED requests").arg(qint64(row.value(QStringLiteral("failures")).toDouble())));
    if (!row.value(QStringLiteral("error")).toString().isEmpty())
        targets.append(QStringLiteral("ERROR: ") + row.value(QStringLiteral("error")).toString());
    c[QStringLiteral("targets")] = targets.join(QStringLiteral(", "));
    return c;
}

// One line for each row that carries memory samples, printed outside the table because the number
// of samples varies. The bytes-per-request figure is added when build() could derive it from the
// 10% and 100% samples.
QStringList memoryLines(const QJsonObject &report)
{
    QStringList lines;
    for (const QJsonValue &value : report.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        const QJsonArray samples = row.value(QStringLiteral("rss_samples")).toArray();
        if (samples.isEmpty())
            continue;
        QStringList parts;
        for (const QJsonValue &sample : samples) {
            const QJsonObject s = sample.toObject();
            parts.append(QStringLiteral("%1 %2 MB").arg(s.value(QStringLiteral("at")).toString(),
                                                        megabytes(s.value(QStringLiteral("rss_kb")))));
        }
        QString line = row.value(QStringLiteral("name")).toString() + QLatin1String(" resident memory: ") + parts.join(QStringLiteral(", "));
        if (row.value(QStringLiteral("rss_growth_bytes_per_request")).isDouble()) {
            line += QStringLiteral(" (%1 bytes per request from 10% to 100%)")
                        .arg(row.value(QStringLiteral("rss_growth_bytes_per_request")).toDouble(), 0, 'f', 1);
        }
        lines.append(line);
    }
    return lines;
}

// Shared by both renderers: table() prints these lines as they are, markdown() turns them into
// list items.
QStringList headerLines(const QJsonObject &report)
{
    const QJsonObject m = report.value(QStringLiteral("machine")).toObject();
    return {
        QStringLiteral("Machine: %1 CPUs, %2, memory %3").arg(m.value(QStringLiteral("nproc")).toInt())
            .arg(m.value(QStringLiteral("cpu")).toString(), m.value(QStringLiteral("memory")).toString()),
        QStringLiteral("Qt %1, %2, %3 build, %4").arg(m.value(QStringLiteral("qt")).toString(),
                                                     m.value(QStringLiteral("compiler")).toString(),
                                                     m.value(QStringLiteral("build_type")).toString(),
                                                     m.value(QStringLiteral("os")).toString()),
        QStringLiteral("curl: %1").arg(m.value(QStringLiteral("curl")).toString()),
    };
}

} // namespace

// Describes the machine that runs this function, at the moment of the call. build() calls it, so
// the report should be built where the parts were measured.
QJsonObject machine()
{
    QJsonObject m;
    m.insert(QStringLiteral("nproc"), QThread::idealThreadCount());
    m.insert(QStringLiteral("cpu"), procField(QStringLiteral("/proc/cpuinfo"), "model name"));
    m.insert(QStringLiteral("memory"), procField(QStringLiteral("/proc/meminfo"), "MemTotal"));
    m.insert(QStringLiteral("qt"), QString::fromLatin1(qVersion()));
    // The two KESTRUNE_BENCH macros must expand to string literals, since QStringLiteral joins its
    // argument to a literal prefix at compile time.
    m.insert(QStringLiteral("compiler"), QStringLiteral(KESTRUNE_BENCH_COMPILER));
    m.insert(QStringLiteral("build_type"), QStringLiteral(KESTRUNE_BENCH_BUILD_TYPE));
    m.insert(QStringLiteral("os"), QSysInfo::prettyProductName() + QLatin1String(", kernel ") + QSysInfo::kernelVersion());
    m.insert(QStringLiteral("curl"), commandLine(QStringLiteral("curl"), {QStringLiteral("--version")}));
    return m;
}

// Handles the results in the order given, carrying the last successful row of each kin forward for
// the growth figures. A failed part costs a row only the values that depend on it; the row itself
// is always written.
QJsonObject build(const QList<RowResult> &results, const Context &context)
{
    QJsonArray rows;
    // The last row of each family and camera delay, for the growth.
    QMap<std::pair<Family, int>, QJsonObject> previous;
    for (const RowResult &result : results) {
        const Family family = result.row.family;
        // The delay is part of the key because a camera that waits 20 ms per answer has a
        // different cost per request; comparing it with an undelayed row would show the wait as
        // growth.
        const std::pair<Family, int> kin{family, result.row.delayMs};
        const bool network = Workload::isNetworkFamily(family);
        // A part that did not run comes back as a default Result, whose ok is true and whose
        // seconds is 0. That is why the checks below ask for both ok and a time above zero.
        const Parts::Result library = result.parts.value(QStringLiteral("library"));
        const Parts::Result baseline = result.parts.value(network ? QStringLiteral("qnam") : QStringLiteral("qdom"));
        const Parts::Result floor = result.parts.value(QStringLiteral("floor"));
        const Parts::Result curl = result.parts.value(QStringLiteral("curl"));

        QJsonObject row{{QStringLiteral("name"), result.row.name},
                        {QStringLiteral("family"), Workload::familyName(family)},
                        {QStringLiteral("size"), result.row.size},
                        {QStringLiteral("unit"), network ? QStringLiteral("requests") : QStringLiteral("objects")},
                        {QStringLiteral("baseline"), baselineName(family)}};
        QStringList errors;
        // Collects errors from every part in the map, including ones that are not timed against
        // the library, such as "urls".
        for (auto it = result.parts.constBegin(); it != result.parts.constEnd(); ++it) {
            if (!it->ok)
                errors.append(it.key() + QLatin1String(": ") + it->error);
        }
        if (!errors.isEmpty())
            row.insert(QStringLiteral("error"), errors.join(QStringLiteral("; ")));

        // The count the library part reported, not the nominal size, which is stored separately.
        // Rate, growth and the size thresholds below all use this count.
        const qint64 work = library.requests;
        row.insert(QStringLiteral("work"), work);
        // Parts that did not run add 0. The sum covers all repetitions of the four timed parts, so
        // it can exceed the work of one repetition.
        row.insert(QStringLiteral("failures"), library.failures + baseline.failures + floor.failures + curl.failures);
        if (result.row.delayMs > 0)
            row.insert(QStringLiteral("camera_delay_ms"), result.row.delayMs);
        QJsonObject targets;
        // Without a library time there is nothing to compare: the row keeps its name, errors and
        // raw parts, gets no targets, and is not remembered for growth.
        if (library.ok && library.seconds > 0) {
            row.insert(QStringLiteral("library_s"), library.seconds);
            insertSpread(&row, QStringLiteral("library_s"), library);
            row.insert(QStringLiteral("library_repetitions"), library.repetitions);
            row.insert(QStringLiteral("library_peak_rss_kb"), library.peakRssKb);
            row.insert(QStringLiteral("rate_per_s"), work / library.seconds);
            if (library.extra.contains(QStringLiteral("set_config_s")))
                row.insert(QStringLiteral("set_config_s"), library.extra.value(QStringLiteral("set_config_s")));
            if (baseline.ok && baseline.seconds > 0) {
                row.insert(QStringLiteral("baseline_s"), baseline.seconds);
                insertSpread(&row, QStringLiteral("baseline_s"), baseline);
                // Null when the runs could not be paired; the ratio of the medians below is still
                // stored.
                if (const QJsonValue pairs = pairedRatios(library, baseline); pairs.isObject())
                    row.insert(QStringLiteral("ratio_per_run"), pairs);
                row.insert(QStringLiteral("baseline_peak_rss_kb"), baseline.peakRssKb);
                row.insert(QStringLiteral("ratio"), library.seconds / baseline.seconds);
                // Outside the network families, Load has its own limit and the remaining family
                // takes the save limit. The test uses the unrounded ratio, so 1.104 prints as
                // 1.10x and still misses a target of 1.1.
                const double target = network ? TransportTarget : family == Family::Load ? LoadTarget : SaveTarget;
                targets.insert(QStringLiteral("within %1x").arg(target, 0, 'f', 1), library.seconds / baseline.seconds <= target);
            }
            // Floor and curl are for orientation: their ratios are stored, but no target is
            // attached to them.
            if (floor.ok && floor.seconds > 0) {
                row.insert(QStringLiteral("floor_s"), floor.seconds);
                row.insert(QStringLiteral("floor_ratio"), library.seconds / floor.seconds);
            }
            if (curl.ok && curl.seconds > 0) {
                row.insert(QStringLiteral("curl_s"), curl.seconds);
                row.insert(QStringLiteral("curl_ratio"), library.seconds / curl.seconds);
            }
            // The label rounds the limit to 158 MB, but the comparison uses 158.25, so a peak of
            // 162,048 kB just passes.
            if (family == Family::Replay && work >= ReplayPeakRequests) {
                targets.insert(QStringLiteral("peak <= %1 MB").arg(qRound(ReplayPeakTargetMb)),
                               library.peakRssKb / 1024.0 <= ReplayPeakTargetMb);
            }
            // Growth needs an earlier row of the same family and delay whose library part
            // succeeded. If the row directly before failed, the comparison reaches back to the
            // last good one, and the scaling below absorbs the larger step.
            if (previous.contains(kin)) {
                const QJsonObject before = previous.value(kin);
                // From 1,000 requests in 0.10 s to 5,000 in 0.60 s, the work factor is 5 and the
                // time factor 6, so growth is 6 / 5 * 10 = 12.0, which just meets the target.
                // Exactly linear cost gives 10. Every remembered row has a library_s above zero,
                // so the time division is defined.
                const double workFactor = work / before.value(QStringLiteral("work")).toDouble();
                const double timeFactor = library.seconds / before.value(QStringLiteral("library_s")).toDouble();
                const double growth = timeFactor / workFactor * 10.0;
                row.insert(QStringLiteral("growth_10x"), growth);
                targets.insert(QStringLiteral("linear"), growth <= LinearTarget);
                // The baseline's own growth tells the library's part from the camera's.
                const double baselineBefore = before.value(QStringLiteral("baseline_s")).toDouble();
                // The earlier row may lack a baseline time, which reads as 0 here, so it is
                // checked before dividing.
                if (baseline.ok && baseline.seconds > 0 && baselineBefore > 0)
                    row.insert(QStringLiteral("baseline_growth_10x"), baseline.seconds / baselineBefore / workFactor * 10.0);
            }
            // Samples are found by their label, not by position; others are kept for display but
            // don't enter the calculation.
            const QJsonArray samples = library.extra.value(QStringLiteral("rss_samples")).toArray();
            if (!samples.isEmpty()) {
                row.insert(QStringLiteral("rss_samples"), samples);
                QJsonObject at10;
                QJsonObject at100;
                for (const QJsonValue &sample : samples) {
                    const QString at = sample.toObject().value(QStringLiteral("at")).toString();
                    if (at == QLatin1String("10%"))
                        at10 = sample.toObject();
                    else if (at == QLatin1String("100%"))
                        at100 = sample.toObject();
                }
                // Starting at 10% leaves the start-up allocations out of the figure. With 1,000
                // requests sent at 50,000 kB and 10,000 at 50,450 kB, growth is 450 * 1024 / 9,000
                // = 51.2 bytes per request, within the limit of 64. A negative value, when memory
                // shrank, passes too.
                const double sent = at100.value(QStringLiteral("sent")).toDouble() - at10.value(QStringLiteral("sent")).toDouble();
                if (!at10.isEmpty() && !at100.isEmpty() && sent > 0) {
                    const double perRequest = (at100.value(QStringLiteral("rss_kb")).toDouble()
                                               - at10.value(QStringLiteral("rss_kb")).toDouble()) * 1024.0 / sent;
                    row.insert(QStringLiteral("rss_growth_bytes_per_request"), perRequest);
                    // Resident memory moves in whole pages, which swamps a short run: with 900
                    // requests between the samples, 64 bytes each is only about 56 kB, or 14 pages
                    // of 4 kB.
                    if (work >= MemoryCheckRequests)
                        targets.insert(QStringLiteral("memory flat"), perRequest <= MemoryTarget);
                }
            }
            // Must come after the growth calculation, which needs the earlier row, and after
            // library_s, baseline_s and work are set, which the next row reads back.
            previous.insert(kin, row);
        }
        // Written even when empty, so every row has the key.
        row.insert(QStringLiteral("targets"), targets);
        // The unprocessed result of each part goes in as well, so derived figures can be checked
        // against their inputs.
        QJsonObject parts;
        for (auto it = result.parts.constBegin(); it != result.parts.constEnd(); ++it)
            parts.insert(it.key(), it->toJson());
        row.insert(QStringLiteral("parts"), parts);
        rows.append(row);
    }

    // A copy, since the context is const. The caller's notes end up after the debug message note
    // and before the general ones.
    QStringList notes = context.notes;
    notes.prepend(QStringLiteral("Debug messages (the library's \"Request sent\" per request and its category's lines) "
                                 "are dropped by a message handler, as a host would do; they are still formatted."));
    notes.append(QStringLiteral("Capture and reset cameras hold N motion windows, N TCP servers, N events and N actions, "
                                "all actions on event E0 (where a replay puts them)."));
    notes.append(QStringLiteral("Replay files hold %1 objects; each repetition of reset and replay gets a fresh camera.")
                     .arg(context.replayKind));
    notes.append(QStringLiteral("Each run of a part is a process of its own, and the library and its baselines take "
                                "turns run by run. Times are the median of at least five runs, with the fastest and the slowest in brackets; the ratio is the medians' ratio, with the spread of the ratios of the runs taken turn by turn; memory is the part's peak. Growth compares "
                                "the time per unit of work with the next smaller row of the family."));
    notes.append(QStringLiteral("A replay's time is its sending (startRequests); its load (setConfig) is the load "
                                "column. Its memory peak covers both."));
    notes.append(QStringLiteral("floor: the same requests from a minimal HTTP/1.1 client on one kept-alive socket; "
                                "rows marked @20ms have the camera answer each request after 20 ms."));
    return QJsonObject{{QStringLiteral("machine"), machine()},
                       {QStringLiteral("quick"), context.quick},
                       {QStringLiteral("replay_kind"), context.replayKind},
                       {QStringLiteral("notes"), QJsonArray::fromStringList(notes)},
                       {QStringLiteral("rows"), rows}};
}

// Renders the rows first and then measures them, because a column is as wide as its longest cell
// or title.
QString table(const QJsonObject &report)
{
    QList<QMap<QString, QString>> body;
    for (const QJsonValue &row : report.value(QStringLiteral("rows")).toArray())
        body.append(cells(row.toObject()));
    QMap<QString, int> widths;
    for (const Column &column : columns()) {
        int width = int(column.title.size());
        for (const auto &c : body)
            width = qMax(width, int(c.value(column.key).size()));
        widths[column.key] = width;
    }
    auto line = [&](const QMap<QString, QString> &c) {
        QStringList fields;
        for (const Column &column : columns()) {
            // The last column gets width 0, which adds no padding and cuts nothing off, so long
            // target lists don't make every other line as wide.
            const int width = column.key == columns().last().key ? 0 : widths[column.key];
            fields.append(column.left ? c.value(column.key).leftJustified(width) : c.value(column.key).rightJustified(width));
        }
        return fields.join(QStringLiteral("  ")).trimmed();
    };
    // The titles go through the same line function as the rows, which keeps them aligned with
    // their columns.
    QMap<QString, QString> titles;
    for (const Column &column : columns())
        titles[column.key] = column.title;

    QStringList out = headerLines(report);
    out.append(QString());
    out.append(line(titles));
    for (const auto &c : body)
        out.append(line(c));
    out.append(QString());
    out.append(QStringLiteral("baseline: the bare QNAM loop (capture, reset, replay) or plain QDomDocument (load, save); "
                              "floor: a raw keep-alive socket client"));
    out += memoryLines(report);
    for (const QJsonValue &note : report.value(QStringLiteral("notes")).toArray())
        out.append(QStringLiteral("note: ") + note.toString());
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Same content as table(), but without padding: alignment is left to the Markdown renderer through
// the rule row.
QString markdown(const QJsonObject &report)
{
    QStringList out = {QStringLiteral("# Kestrune benchmark"), QString()};
    for (const QString &line : headerLines(report))
        out.append(QStringLiteral("- ") + line);
    // The blank line ends the list above; without it the table could be read as part of the last
    // item.
    out.append(QString());
    QStringList titles;
    QStringList rule;
    // Titles and rule are built in one loop because Markdown tables need as many rule cells as
    // title cells, with the rule directly below the titles.
    for (const Column &column : columns()) {
        titles.append(column.title);
        rule.append(column.left ? QStringLiteral(":---") : QStringLiteral("---:"));
    }
    out.append(QStringLiteral("| ") + titles.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
    out.append(QStringLiteral("| ") + rule.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
    for (const QJsonValue &row : report.value(QStringLiteral("rows")).toArray()) {
        const QMap<QString, QString> c = cells(row.toObject());
        QStringList fields;
        // A pipe inside a cell would start a new column, so it is escaped. The QString copy is
        // needed because replace() changes the string in place.
        for (const Column &column : columns())
            fields.append(QString(c.value(column.key)).replace(QLatin1Char('|'), QStringLiteral("\\|")));
        out.append(QStringLiteral("| ") + fields.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
    }
    out.append(QString());
    out.append(QStringLiteral("Baseline: the bare QNAM loop (capture, reset, replay) or plain QDomDocument (load, save); "
                              "floor: a raw keep-alive socket client."));
    // Separates the baseline paragraph from the list of memory lines and notes that follows.
    out.append(QString());
    for (const QString &line : memoryLines(report))
        out.append(QStringLiteral("- ") + line);
    for (const QJsonValue &note : report.value(QStringLiteral("notes")).toArray())
        out.append(QStringLiteral("- ") + note.toString());
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace Report
