/*
 * Turns the text of a fault, a pattern and a mode, into a checked Fault, and picks the fault that
 * a request runs into. Parsing stops at the first problem with a message in the error string and
 * no value, so a Fault that comes out has passed the checks for its kind. FaultList then walks its
 * faults in the order they were appended and counts down the limited ones as requests use them up.
 */
#include "faults.h"

bool Fault::matches(const QByteArray &target) const
{
    const QString text = QString::fromUtf8(target);
    if (isRegex)
        return regex.match(text).hasMatch();
    return text.contains(match);
}

std::optional<Fault> Fault::parse(const QString &match, const QString &mode, QString *error)
{
    // The fault keeps both texts as written, so the count and the "re:" prefix stay in them
    // although they are also parsed into fields below.
    Fault fault;
    fault.match = match;
    fault.mode = mode;
    if (match.isEmpty()) {
        *error = QStringLiteral("a fault needs a pattern");
        return std::nullopt;
    }
    if (match.startsWith(u"re:")) {
        fault.isRegex = true;
        fault.regex.setPattern(match.mid(3));
        // An empty expression is valid and would match every target, so a bare "re:" is refused
        // like a broken one.
        if (!fault.regex.isValid() || fault.regex.pattern().isEmpty()) {
            *error = QStringLiteral("bad regular expression in fault pattern '%1'").arg(match);
            return std::nullopt;
        }
    }

    QString modeText = mode;
    const qsizetype star = modeText.lastIndexOf(u'*');
    // "error*3" gives remaining 3 and leaves "error" to be parsed as the mode. Without a star,
    // remaining stays -1, which means no limit; "*0" is refused, since 0 marks a fault that is
    // used up.
    if (star >= 0) {
        bool ok = false;
        fault.remaining = modeText.mid(star + 1).toInt(&ok);
        if (!ok || fault.remaining < 1) {
            *error = QStringLiteral("bad count in fault mode '%1'").arg(mode);
            return std::nullopt;
        }
        modeText.truncate(star);
    }

    const QString name = modeText.section(u':', 0, 0);
    // Only the first colon splits, so "redirect:[::1]:80" keeps "[::1]:80" whole as its argument.
    const QString argument = modeText.section(u':', 1);
    const bool hasArgument = modeText.contains(u':');
    bool ok = true;
    if (name == u"status") {
        fault.kind = Kind::Status;
        fault.argument = argument.toInt(&ok);
        const qint64 code = fault.argument;
        ok = ok && ((code >= 100 && code <= 199) || code == 204 || code == 304 || (code >= 400 && code <= 599));
    } else if (name == u"delay") {
        fault.kind = Kind::Delay;
        fault.argument = argument.toLongLong(&ok);
        // At most one day, 86400000 milliseconds.
        ok = ok && fault.argument >= 0 && fault.argument <= 24 * 3600 * 1000;
    } else if (name == u"huge" || name == u"length" || name == u"unsized") {
        fault.kind = name == u"huge" ? Kind::Huge : name == u"length" ? Kind::Length : Kind::Unsized;
        fault.argument = argument.toLongLong(&ok);
        ok = ok && fault.argument > 0;
    } else if (name == u"trickle") {
        fault.kind = Kind::Trickle;
        fault.argument = argument.toLongLong(&ok);
        ok = ok && fault.argument >= 0 && fault.argument <= 60 * 1000;
    } else if (name == u"redirect") {
        // HOST:PORT, HOST a name, an IPv4 address or an IPv6 one in brackets.
        fault.kind = Kind::Redirect;
        // The last colon starts the port, as an IPv6 host has colons of its own: "[::1]:8080"
        // splits into "[::1]" and 8080. A port above 65535 fails the conversion.
        const qsizetype colon = argument.lastIndexOf(u':');
        const QString host = argument.left(colon);
        argument.mid(colon + 1).toUShort(&ok);
        static const QRegularExpression hostPattern(QStringLiteral("^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])$"));
        ok = ok && colon > 0 && hostPattern.match(host).hasMatch();
        fault.location = argument.toLatin1();
    } else {
        static const QList<std::pair<const char *, Kind>> plain = {
            {"error", Kind::Error}, {"hang", Kind::Hang},       {"close", Kind::Close},
            {"halfclose", Kind::HalfClose}, {"garbage", Kind::Garbage}, {"html", Kind::Html},
            {"applyclose", Kind::ApplyClose}, {"endless", Kind::Endless}, {"empty", Kind::Empty},
            {"stale", Kind::Stale}, {"expire", Kind::Expire}, {"held", Kind::Held},
            {"refuse", Kind::Refuse},
        };
        ok = false;
        for (const auto &[text, kind] : plain) {
            // These modes take no argument, so even "hang:" with nothing after the colon is
            // refused.
            if (name == QLatin1String(text) && !hasArgument) {
                fault.kind = kind;
                ok = true;
            }
        }
    }
    if (!ok) {
        *error = QStringLiteral("bad fault mode '%1'").arg(mode);
        return std::nullopt;
    }
    return fault;
}

std::optional<Fault> Fault::parseOption(const QString &option, QString *error)
{
    const qsizetype equals = option.lastIndexOf(u'=');
    if (equals < 0) {
        *error = QStringLiteral("a fault is PATTERN=MODE, not '%1'").arg(option);
        return std::nullopt;
    }
    return parse(option.left(equals), option.mid(equals + 1), error);
}

std::optional<Fault> FaultList::take(const QByteArray &target, bool carriesDigest)
{
    // Order decides between faults that match the same target: with "a" limited to two requests
    // before an unlimited "a", the third request gets the second one. Used-up faults stay in the
    // list and are skipped, and a fault that is passed over keeps its count.
    for (Fault &fault : m_faults) {
        if (fault.remaining == 0 || !fault.matches(target) || (fault.kind == Fault::Kind::Expire && !carriesDigest))
            continue;
        if (fault.remaining > 0)
            --fault.remaining;
        return fault;
    }
    return std::nullopt;
}
