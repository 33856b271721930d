/*
 * Reads the login challenges of an HTTP server and computes the Authorization value that answers
 * them. HttpChallenge::parse() splits the header text into raw challenges and picks one: the first
 * Digest it can answer, otherwise the first Basic. HttpLogin keeps that choice through learn(),
 * and authorization() builds the value for each request from it. The login carries state between
 * calls: a nonce count that grows with each Digest answer using qop, and a cached first hash.
 * learn() resets both, so it has to come before the first request that answers a new challenge.
 */
#include "httpauthentication_p.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>

namespace Kestrune {

namespace {

// A challenge as it was sent, before parse() decides whether it can be answered.
struct RawChallenge {
    QByteArray scheme; // lower case
    QHash<QByteArray, QByteArray> parameters; // names in lower case, values unquoted
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Wider than strictly needed for names: whatever is visible ASCII and does not separate or quote
// counts. Bytes from 0x80 up fail whether char is signed or not.
bool isTokenChar(char c)
{
    return c > 0x20 && c < 0x7f && c != ',' && c != '=' && c != '"';
}

// "Digest realm="a", nonce="b", Basic realm="c"": the scheme names and their parameters.
QList<RawChallenge> splitChallenges(const QByteArray &text)
{
    // What follows a word decides its role: with an equals sign after it, it is a parameter of the
    // last challenge, otherwise it is a new scheme. In the example above, "Digest" is followed by
    // "realm" and opens a challenge, "realm" is followed by "=" and joins it, and "Basic" opens
    // the second.
    QList<RawChallenge> challenges;
    qsizetype pos = 0;
    const qsizetype size = text.size();
    auto skipSpaces = [&] {
        while (pos < size && isSpace(text.at(pos)))
            ++pos;
    };
    while (pos < size) {
        skipSpaces();
        // Commas stand between parameters as well as between challenges, so they decide nothing
        // and are skipped, also when several follow each other.
        if (pos < size && text.at(pos) == ',') {
            ++pos;
            continue;
        }
        const qsizetype start = pos;
        while (pos < size && isTokenChar(text.at(pos)))
            ++pos;
        const QByteArray token = text.mid(start, pos - start).toLower();
        skipSpaces();
        if (pos < size && text.at(pos) == '=' && !challenges.isEmpty()) {
            // A parameter of the challenge before it.
            ++pos;
            skipSpaces();
            QByteArray value;
            if (pos < size && text.at(pos) == '"') {
                for (++pos; pos < size && text.at(pos) != '"'; ++pos) {
                    // A backslash makes the next character part of the value, so \" does not end
                    // the string. As the last byte of the text it is kept itself.
                    if (text.at(pos) == '\\' && pos + 1 < size)
                        ++pos;
                    value += text.at(pos);
                }
                // If the text ends before that quote, pos goes beyond the size and the outer loop
                // stops.
                ++pos; // the closing quote
            } else {
                const qsizetype valueStart = pos;
                while (pos < size && text.at(pos) != ',' && !isSpace(text.at(pos)))
                    ++pos;
                value = text.mid(valueStart, pos - valueStart);
            }
            // A value with no name before its equals sign is read over and dropped. A name given
            // twice keeps the later value.
            if (!token.isEmpty())
                challenges.last().parameters.insert(token, value);
            continue;
        }
        // Nothing was consumed in this round, for instance at a lone quote; without the step
        // forward the loop would not end.
        if (token.isEmpty()) {
            ++pos; // a stray character
            continue;
        }
        challenges.append({token, {}});
    }
    return challenges;
}

// Gives 32 lower-case hex digits. Digest feeds this text, not the 16 raw bytes, into the next
// hash.
QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// A value inside a quoted string.
QByteArray quoted(const QByteArray &value)
{
    if (!value.contains('\\') && !value.contains('"'))
        return '"' + value + '"';
    QByteArray escaped = value;
    // Backslashes go first. The other way round, the backslash just put before a quote would be
    // doubled and the quote would end the string early.
    escaped.replace('\\', "\\\\");
    escaped.replace('"', "\\\"");
    return '"' + escaped + '"';
}

} // namespace

HttpChallenge HttpChallenge::parse(const QByteArray &fields)
{
    // Basic is only remembered while the loop goes on, since a Digest may still follow; refused
    // collects the names for the message.
    HttpChallenge basic;
    QStringList refused;
    for (const RawChallenge &raw : splitChallenges(fields)) {
        if (raw.scheme == "digest") {
            const QByteArray algorithm = raw.parameters.value("algorithm");
            const bool hasQop = raw.parameters.contains("qop");
            // The value may be a list such as "auth,auth-int", where one match is enough. Without
            // a qop the list holds one empty item and gives no match, so hasQop is needed to tell
            // the old form from an offer that has no "auth".
            const QList<QByteArray> qops = raw.parameters.value("qop").split(',');
            const bool qopAuth = std::any_of(qops.cbegin(), qops.cend(),
                                             [](const QByteArray &qop) { return qop.trimmed().toLower() == "auth"; });
            // An algorithm left out means MD5. Others, such as MD5-sess, are passed over, and a
            // later challenge may still be usable.
            if (!algorithm.isEmpty() && algorithm.toUpper() != "MD5") {
                refused.append(QStringLiteral("Digest with algorithm %1").arg(QString::fromLatin1(algorithm.left(40))));
                continue;
            }
            if (hasQop && !qopAuth) {
                refused.append(QStringLiteral("Digest with qop %1").arg(QString::fromLatin1(raw.parameters.value("qop").left(40))));
                continue;
            }
            HttpChallenge digest;
            digest.scheme = Scheme::Digest;
            digest.realm = raw.parameters.value("realm");
            digest.nonce = raw.parameters.value("nonce");
            digest.opaque = raw.parameters.value("opaque");
            // Kept in the camera's own spelling, because authorization() sends it back unchanged.
            digest.algorithm = algorithm;
            digest.qopAuth = qopAuth;
            digest.stale = raw.parameters.value("stale").toLower() == "true";
            return digest;
        }
        if (raw.scheme == "basic") {
            if (basic.scheme == Scheme::None) {
                basic.scheme = Scheme::Basic;
                basic.realm = raw.parameters.value("realm");
            }
            continue;
        }
        refused.append(QString::fromLatin1(raw.scheme.left(40)));
    }
    // The reason is filled in only when neither scheme was found; a Basic result does not mention
    // a Digest that was refused.
    if (basic.scheme == Scheme::None)
        basic.unsupported = refused.isEmpty() ? QStringLiteral("no scheme at all") : refused.join(QLatin1String(", "));
    return basic;
}

void HttpLogin::learn(const HttpChallenge &challenge)
{
    m_challenge = challenge;
    m_nonceCount = 0;
    // The hash covers the realm, which the new challenge may have changed.
    m_ha1.clear();
}

void HttpLogin::forget()
{
    // A default challenge has no scheme, so authorization() returns an empty value until the next
    // learn().
    learn(HttpChallenge());
}

QByteArray HttpLogin::authorization(const QByteArray &method, const QByteArray &uri, const QString &user,
                                    const QString &password)
{
    // Four words are 128 random bits, sent as 32 hex digits.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray cnonce = QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex();
    return authorization(method, uri, user, password, cnonce);
}

QByteArray HttpLogin::authorization(const QByteArray &method, const QByteArray &uri, const QString &user,
                                    const QString &password, const QByteArray &cnonce)
{
    const QByteArray userName = user.toUtf8();
    if (m_challenge.scheme == HttpChallenge::Scheme::Basic)
        return "Basic " + QByteArray(userName + ':' + password.toUtf8()).toBase64();
    if (m_challenge.scheme != HttpChallenge::Scheme::Digest)
        return QByteArray();

    // The same for every request of one login: computed once per challenge and credentials.
    if (m_ha1.isEmpty() || user != m_ha1User || password != m_ha1Password) {
        // Computed again when learn() has cleared it or when the user or password differs from the
        // last call.
        m_ha1 = md5Hex(userName + ':' + m_challenge.realm + ':' + password.toUtf8());
        m_ha1User = user;
        m_ha1Password = password;
    }
    const QByteArray &ha1 = m_ha1;
    // Ties the answer to this method and target, so uri must be the same text as on the request
    // line.
    const QByteArray ha2 = md5Hex(method + ':' + uri);
    QByteArray header = "Digest username=" + quoted(userName) + ", realm=" + quoted(m_challenge.realm)
        + ", nonce=" + quoted(m_challenge.nonce) + ", uri=" + quoted(uri);
    if (m_challenge.qopAuth) {
        // Counted up before use and padded to eight hex digits: the first request after learn()
        // sends 00000001, the tenth 0000000a. The header and the hash must carry the same text.
        const QByteArray nc = QByteArray::number(++m_nonceCount, 16).rightJustified(8, '0');
        header += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce) + ", response="
            + quoted(md5Hex(ha1 + ':' + m_challenge.nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2));
    } else {
        // The old form uses neither the count nor the client nonce, and m_nonceCount stays as it
        // is.
        header += ", response=" + quoted(md5Hex(ha1 + ':' + m_challenge.nonce + ':' + ha2));
    }
    // Named only if the challenge named it, and without quotes.
    if (!m_challenge.algorithm.isEmpty())
        header += ", algorithm=" + m_challenge.algorithm;
    // Handed back as received; quoted() restores the escapes that splitChallenges() took out.
    if (!m_challenge.opaque.isEmpty())
        header += ", opaque=" + quoted(m_challenge.opaque);
    return header;
}

} // namespace Kestrune
