#ifndef KESTRUNE_BENCH_REPORT_H
#define KESTRUNE_BENCH_REPORT_H

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include "parts.h"
#include "workload.h"

// Turns the parts' results into rows with ratios, rates, growth and target checks, and
// prints them as a text table, JSON and markdown.
namespace Report {

struct RowResult
{
    Workload::Row row;
    QMap<QString, Parts::Result> parts; // by part name
};

struct Context
{
    QString replayKind;
    bool quick = false;
    QStringList notes; // skipped parts and the like
};

QJsonObject machine();
// Every row with its derived figures, in order.
QJsonObject build(const QList<RowResult> &results, const Context &context);
QString table(const QJsonObject &report);
QString markdown(const QJsonObject &report);

} // namespace Report

#endif // KESTRUNE_BENCH_REPORT_H
