#ifndef KESTRUNE_FUZZCOMMON_H
#define KESTRUNE_FUZZCOMMON_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run like a crash, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition, what)                                                                        \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "Invariant broken at %s:%d: %s\n  (%s)\n", __FILE__, __LINE__, #condition, \
                         qPrintable(QString(what)));                                                      \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (0)

namespace FuzzCommon {

// The library's fixed debug lines would flood the output at thousands of runs a second.
inline void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg)
        std::abort();
}

// A short, printable form of a text for a failure message.
inline QString shown(const QString &text)
{
    QString result;
    for (const QChar c : text.left(200)) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            result += c;
        else
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return QLatin1Char('"') + result + QLatin1Char('"');
}

} // namespace FuzzCommon

#endif // KESTRUNE_FUZZCOMMON_H
