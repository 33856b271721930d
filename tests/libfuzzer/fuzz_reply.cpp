// Fuzzes the reply-line parser and token reader on arbitrary reply bodies.

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzzcommon.h"
#include <Kestrune/httprequesthandler.h>

#include "reply_p.h"

using namespace Kestrune;
using FuzzCommon::shown;

namespace {

// Independent readings of the documented rules.
const QRegularExpression TokenRule(QStringLiteral("\\A[A-Za-z][0-9]+\\z"));
const QRegularExpression KeyRule(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_]*\\z"));

// The body with every line break ("\r\n", lone "\r", "\n") as "\n".
QString withLf(const QString &text)
{
    QString result = text;
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

void checkLine(const QString &line)
{
    FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), shown(line));

    QString name = QStringLiteral("untouched");
    QString value = QStringLiteral("untouched");
    const bool split = Reply::splitLine(line, &name, &value);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    FUZZ_CHECK(split == (eq > 0), shown(line));
    if (!split)
        return;
    FUZZ_CHECK(!name.isEmpty() && !name.contains(QLatin1Char('=')), shown(line));
    FUZZ_CHECK(name + QLatin1Char('=') + value == line, shown(line));
}

// A key must be storable: a plain XML element name that reads back unchanged.
void checkKey(const QString &component)
{
    const bool key = Reply::isKey(component);
    FUZZ_CHECK(key == KeyRule.match(component).hasMatch(), shown(component));
    if (!key)
        return;
    QXmlStreamReader reader(QLatin1Char('<') + component + QLatin1String(">v</") + component + QLatin1Char('>'));
    FUZZ_CHECK(reader.readNextStartElement() && reader.name() == component, shown(component));
    FUZZ_CHECK(reader.readElementText() == QLatin1String("v") && !reader.hasError(), shown(component));
}

// The token after groupPath, found by plain search as the reference.
QString referenceToken(const QStringList &components, const QStringList &groupPath, int *end)
{
    for (int s = 0; s + groupPath.size() + 1 < components.size(); ++s) {
        if (components.mid(s, groupPath.size()) == groupPath && TokenRule.match(components.at(s + groupPath.size())).hasMatch()) {
            *end = s + int(groupPath.size()) + 1;
            return components.at(s + int(groupPath.size()));
        }
    }
    return QString();
}

void checkObjectToken(const QStringList &components, const QStringList &groupPath)
{
    int end = -7;
    const QString token = Reply::objectToken(components, groupPath, &end);
    int referenceEnd = -7;
    const QString reference = referenceToken(components, groupPath, &referenceEnd);
    const QString what = shown(components.join(QLatin1Char('.'))) + QLatin1String(" below ") + shown(groupPath.join(QLatin1Char('.')));
    FUZZ_CHECK(token == reference && end == referenceEnd, what + QLatin1String(" gave ") + shown(token));
    FUZZ_CHECK(Reply::objectToken(components, groupPath) == token, what);
    if (token.isEmpty())
        return;
    FUZZ_CHECK(Reply::isToken(token), what);
    // A parameter component follows, and the group path stands right before the token.
    FUZZ_CHECK(end > 0 && end < components.size() && components.at(end - 1) == token, what);
    FUZZ_CHECK(end - 1 - groupPath.size() >= 0 && components.mid(end - 1 - groupPath.size(), groupPath.size()) == groupPath, what);
}

// The numeric index of a token without leading zeros, for comparing lengths then digits.
QString indexDigits(const QString &token)
{
    QString digits = token.mid(1);
    while (digits.size() > 1 && digits.front() == QLatin1Char('0'))
        digits.remove(0, 1);
    return digits;
}

bool numericallyLess(const QString &a, const QString &b)
{
    const QString da = indexDigits(a);
    const QString db = indexDigits(b);
    return da.size() != db.size() ? da.size() < db.size() : da < db;
}

// A strict weak order on the tokens, which follows the numeric index.
void checkOrder(const QStringList &tokens)
{
    const auto less = Reply::tokenLessThan;
    for (const QString &a : tokens) {
        FUZZ_CHECK(!less(a, a), shown(a));
        for (const QString &b : tokens) {
            const QString ab = shown(a) + QLatin1Char(' ') + shown(b);
            FUZZ_CHECK(!(less(a, b) && less(b, a)), ab);
            if (Reply::isToken(a) && Reply::isToken(b) && numericallyLess(a, b))
                FUZZ_CHECK(less(a, b), ab);
            for (const QString &c : tokens) {
                const QString abc = ab + QLatin1Char(' ') + shown(c);
                if (less(a, b) && less(b, c))
                    FUZZ_CHECK(less(a, c), abc);
                // Incomparability is transitive too.
                const bool abSame = !less(a, b) && !less(b, a);
                const bool bcSame = !less(b, c) && !less(c, b);
                if (abSame && bcSame)
                    FUZZ_CHECK(!less(a, c) && !less(c, a), abc);
            }
        }
    }
    // Sorting with it must not break and must give an ordered result.
    QStringList sorted = tokens;
    std::sort(sorted.begin(), sorted.end(), less);
    for (int i = 1; i < sorted.size(); ++i)
        FUZZ_CHECK(!less(sorted.at(i), sorted.at(i - 1)), shown(sorted.at(i)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzCommon::quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList lines = Reply::lines(body);

    const QString text = QString::fromUtf8(body);
    FUZZ_CHECK(lines.join(QLatin1Char('\n')) == withLf(text), shown(text));
    FUZZ_CHECK(!lines.isEmpty(), shown(text));

    static const QList<QStringList> groupPaths = {
        {},
        {QStringLiteral("Motion")},
        {QStringLiteral("EventServers"), QStringLiteral("TCP")},
        {QStringLiteral("Event")},
        {QStringLiteral("Event"), QStringLiteral("E1"), QStringLiteral("Actions")},
        {QStringLiteral("root"), QStringLiteral("Image")},
    };

    QStringList tokens = {QString()}; // the empty action token of non-action objects
    for (const QString &line : lines) {
        checkLine(line);
        QString name;
        QString value;
        if (!Reply::splitLine(line, &name, &value))
            continue;
        const QStringList components = name.split(QLatin1Char('.'));
        for (const QString &component : components) {
            checkKey(component);
            FUZZ_CHECK(Reply::isToken(component) == TokenRule.match(component).hasMatch(), shown(component));
            if (tokens.size() < 8 && Reply::isToken(component) && !tokens.contains(component))
                tokens.append(component);
        }
        for (const QStringList &groupPath : groupPaths)
            checkObjectToken(components, groupPath);
        // A group path taken from the line itself, so that deeper matches are reached too.
        if (components.size() > 2)
            checkObjectToken(components, components.mid(1, components.size() > 4 ? 2 : 1));
    }
    checkOrder(tokens);
    return 0;
}
