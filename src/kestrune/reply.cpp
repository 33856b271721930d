/*
 * Cuts a reply into lines, a line into name and value, and finds and orders the object tokens
 * inside dotted names. The functions share no state. Letters and digits are tested against ASCII
 * ranges, since QChar's own tests also accept other scripts.
 */
#include "reply_p.h"

#include <algorithm>

namespace Kestrune {

namespace Reply {

QStringList lines(const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    QStringList result;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            result.append(text.mid(start, i - start));
            // Taking both characters as one break makes "a\r\nb" two lines, not three.
            if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // The rest after the last break is always added, so an empty body gives one empty line.
    result.append(text.mid(start));
    return result;
}

bool splitLine(const QString &line, QString *name, QString *value)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // This covers both no "=" (-1) and an empty name (0); the outputs are then left untouched.
    // "A=b=c" gives "A" and "b=c".
    if (eq <= 0)
        return false;
    *name = line.left(eq);
    *value = line.mid(eq + 1);
    return true;
}

static bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

static bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isToken(QStringView text)
{
    // The size test comes first because front() needs a non-empty view.
    if (text.size() < 2 || !isAsciiLetter(text.front()))
        return false;
    return std::all_of(text.begin() + 1, text.end(), isAsciiDigit);
}

bool isKey(QStringView text)
{
    if (text.isEmpty() || !(isAsciiLetter(text.front()) || text.front() == QLatin1Char('_')))
        return false;
    return std::all_of(text.begin() + 1, text.end(), [](QChar c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == QLatin1Char('_');
    });
}

QString objectToken(const QStringList &nameComponents, const QStringList &groupPath, int *end)
{
    const int n = int(nameComponents.size());
    const int g = int(groupPath.size());
    // At least the token and one parameter component must follow the group path.
    for (int s = 0; s + g + 1 < n; ++s) {
        bool same = true;
        for (int k = 0; k < g && same; ++k)
            same = nameComponents.at(s + k) == groupPath.at(k);
        // For root.Motion.M3.Name and {"Motion"}, s = 1 matches, the token is component 2 and end
        // becomes 3.
        if (same && isToken(nameComponents.at(s + g))) {
            if (end)
                *end = s + g + 1;
            return nameComponents.at(s + g);
        }
    }
    return QString();
}

bool tokenLessThan(const QString &a, const QString &b)
{
    auto digits = [](const QString &t) {
        QStringView d = QStringView(t).mid(1);
        // Leading zeros would spoil the length comparison below; one digit is kept so that "0"
        // survives.
        while (d.size() > 1 && d.front() == QLatin1Char('0'))
            d = d.mid(1);
        return d;
    };
    const QStringView da = digits(a);
    const QStringView db = digits(b);
    // Without leading zeros the longer number is the larger, so M2 precedes M10 and no conversion
    // can overflow.
    if (da.size() != db.size())
        return da.size() < db.size();
    if (const int c = da.compare(db); c != 0)
        return c < 0;
    // Equal numbers fall back to the whole text, so only identical tokens compare as equivalent.
    return a < b;
}

} // namespace Reply

} // namespace Kestrune
