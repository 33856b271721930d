/*
 * Checks the Authorization header of a request against one account, by Basic or Digest, and writes
 * the challenges that invite a client to log in. A Digest challenge creates a signed nonce and
 * remembers it with its state; the verdict on a later request looks that state up to tell a fresh
 * header from a stale or repeated one. Only a limited number of nonces is remembered, and the
 * signature still identifies those that were dropped. The clock, the nonce table and its order are
 * shared state, so challenges and accepted Digest requests change the object.
 */
#include "httpauth.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <memory>

namespace {

// The scheme's credentials, or nothing when the header uses another scheme.
QByteArray credentialsFor(const QByteArray &authorization, const char *scheme)
{
    // The scheme name is matched without regard to case. A scheme with nothing after it also gives
    // an empty result, so callers treat empty as no credentials.
    const QByteArray header = authorization.trimmed();
    const qsizetype space = header.indexOf(' ');
    if (space < 0 || header.left(space).compare(scheme, Qt::CaseInsensitive) != 0)
        return QByteArray();
    return header.mid(space + 1).trimmed();
}

// Clients disagree on how they encode a name that is not ASCII.
QList<QByteArray> encodings(const QString &text)
{
    QList<QByteArray> forms = {text.toUtf8()};
    const QByteArray latin1 = text.toLatin1();
    // The round trip drops a lossy conversion: "é" has two forms, C3 A9 and E9, while "€" does not
    // exist in Latin-1 and keeps only its UTF-8 form. Plain ASCII is the same in both and is
    // listed once.
    if (latin1 != forms.first() && QString::fromLatin1(latin1) == text)
        forms.append(latin1);
    return forms;
}

} // namespace

HttpAuth::HttpAuth(Mode mode, const QString &user, const QByteArray &password, const QByteArray &realm,
                   const QByteArray &nonce)
    : m_mode(mode), m_user(user), m_password(password), m_realm(realm)
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    m_secret = QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex();
    // The callable holds the timer by shared pointer, so its copies read the same clock and issue
    // times stay comparable between them.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    m_clock = [started] { return started->elapsed(); };
    // Must come after the clock is set, because remember() reads it. A nonce given here need not
    // carry our signature, so it is recognised only while it is in the table.
    if (!nonce.isEmpty())
        remember(nonce);
}

bool HttpAuth::parseMode(const QString &text, Mode *mode)
{
    if (text == u"none")
        *mode = Mode::None;
    else if (text == u"basic")
        *mode = Mode::Basic;
    else if (text == u"digest")
        *mode = Mode::Digest;
    else
        return false;
    return true;
}

HttpAuth::Verdict HttpAuth::check(const QByteArray &authorization, const QByteArray &method,
                                 const QByteArray &target)
{
    switch (m_mode) {
    case Mode::None:
        return Verdict::Accepted;
    case Mode::Basic:
        return basicAccepted(credentialsFor(authorization, "Basic")) ? Verdict::Accepted : Verdict::Refused;
    case Mode::Digest:
        return digestVerdict(authorization, method, target);
    }
    return Verdict::Refused;
}

QByteArray HttpAuth::challenge(bool stale)
{
    if (m_mode == Mode::Digest)
        return digestChallenge(stale);
    return "Basic realm=\"" + m_realm + "\", charset=\"UTF-8\"";
}

QByteArray HttpAuth::digestChallenge(bool stale)
{
    // Each call issues a new nonce, which may push the oldest one out of the table.
    return "Digest realm=\"" + m_realm + "\", nonce=\"" + newNonce() + "\", algorithm=MD5"
        + (m_qop ? ", qop=\"auth\"" : "") + (stale ? ", stale=true" : "");
}

// Marks the nonce that the header names, so that the next correct login with it is answered as
// stale. A nonce that is not in the table is left alone, and the header's response is not verified
// here.
void HttpAuth::expireNonce(const QByteArray &authorization)
{
    if (credentialsFor(authorization, "Digest").isEmpty())
        return;
    const auto found = m_nonces.find(digestFields(authorization).value("nonce"));
    if (found != m_nonces.end())
        found->expired = true;
}

bool HttpAuth::basicAccepted(const QByteArray &credentials) const
{
    if (credentials.isEmpty())
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(credentials, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    // Compare "user:password" whole: a password may hold ":" itself.
    bool accepted = false;
    for (const QByteArray &user : encodings(m_user)) {
        // The name and the password are tried in each encoding independently, up to four pairs,
        // since a client may mix them.
        for (const QByteArray &password : encodings(QString::fromUtf8(m_password)))
            accepted |= sameBytes(*decoded, user + ':' + password);
    }
    return accepted;
}

HttpAuth::Verdict HttpAuth::digestVerdict(const QByteArray &authorization, const QByteArray &method,
                                         const QByteArray &target)
{
    if (credentialsFor(authorization, "Digest").isEmpty())
        return Verdict::Refused;
    const QHash<QByteArray, QByteArray> fields = digestFields(authorization);
    const QByteArray username = fields.value("username");
    const QByteArray nonce = fields.value("nonce");
    const QByteArray count = fields.value("nc");
    const QByteArray cnonce = fields.value("cnonce");
    const QByteArray algorithm = fields.value("algorithm", "MD5");
    bool countOk = count.size() == 8;
    const quint64 countValue = count.toULongLong(&countOk, 16);
    // The conversion above overwrote the flag, so the length is tested again here: the count must
    // be eight characters, and zero is not a valid count.
    countOk = countOk && count.size() == 8 && countValue > 0;
    // Only what the challenge offers: MD5 with qop=auth, so every header
    // carries a count and can be told from a replay of it; or, from an older
    // camera, MD5 without qop, count or cnonce.
    const bool qopOk = m_qop ? fields.value("qop") == "auth" && countOk && !cnonce.isEmpty()
                             : !fields.contains("qop") && !fields.contains("nc");
    // The uri field must equal the request's target byte for byte, as the response is computed
    // over that target; a header made for another path or query is refused.
    if (fields.value("realm") != m_realm || nonce.isEmpty() || algorithm.compare("MD5", Qt::CaseInsensitive) != 0
        || !qopOk || !fields.contains("response") || fields.value("uri") != target) {
        return Verdict::Refused;
    }

    const QByteArray ha2 = md5Hex(method + ':' + target);
    const QByteArray response = fields.value("response").toLower();
    bool accepted = false;
    for (const QByteArray &user : encodings(m_user)) {
        for (const QByteArray &password : encodings(QString::fromUtf8(m_password))) {
            const QByteArray ha1 = md5Hex(user + ':' + m_realm + ':' + password);
            // The count goes into the hash as the client wrote it, leading zeros included, not as
            // the parsed number.
            const QByteArray expected = m_qop ? md5Hex(ha1 + ':' + nonce + ':' + count + ':' + cnonce + ":auth:" + ha2)
                                              : md5Hex(ha1 + ':' + nonce + ':' + ha2);
            // Both comparisons run whatever the first one says.
            const bool sameUser = sameBytes(username, user);
            const bool sameResponse = sameBytes(response, expected);
            accepted |= sameUser && sameResponse;
        }
    }
    // The password is settled before the nonce's age, so Stale is only returned to a client that
    // knew the password. A nonce we did not issue is refused even then.
    if (!accepted || !isOurs(nonce))
        return Verdict::Refused;

    const auto found = m_nonces.find(nonce);
    if (found == m_nonces.end())
        return Verdict::Stale; // ours, but so old that it was forgotten
    Nonce &state = *found;
    if (state.expired || state.uses >= m_nonceUses || m_clock() - state.issued >= m_nonceLifetimeMs) {
        // Once stale, a nonce stays stale.
        state.expired = true;
        return Verdict::Stale;
    }
    // Each count once, none far behind the highest: a header is good once.
    // Without qop there is no count: a nonce is good for its uses and lifetime.
    if (!m_qop) {
        ++state.uses;
        return Verdict::Accepted;
    }
    // Bit n of seen stands for the count n below the highest. With highest 5, count 7 shifts the
    // bits by 2 and sets bit 0; count 6 is then 1 behind, finds bit 1 clear and is accepted once,
    // and a second 6 is refused.
    if (countValue > state.highestCount) {
        const quint64 shift = countValue - state.highestCount;
        // Shifting a 64-bit value by 64 or more is undefined in C++, so a large jump clears the
        // bits instead.
        state.seen = shift >= 64 ? 0 : state.seen << shift;
        state.seen |= 1;
        state.highestCount = countValue;
    } else {
        const quint64 behind = state.highestCount - countValue;
        // The window test comes first and keeps the shift from running with a distance outside the
        // window. A repeated count is refused rather than stale, and does not add to the uses.
        if (behind >= countWindow || (state.seen & (quint64(1) << behind)))
            return Verdict::Refused;
        state.seen |= quint64(1) << behind;
    }
    ++state.uses;
    return Verdict::Accepted;
}

QByteArray HttpAuth::newNonce()
{
    // Serial 26 becomes "000000000000001a"; with 16 signature digits the nonce has the 32
    // characters that isOurs() splits in half.
    const QByteArray serial = QByteArray::number(++m_serial, 16).rightJustified(16, '0');
    const QByteArray nonce = serial + signature(serial);
    remember(nonce);
    return nonce;
}

void HttpAuth::remember(const QByteArray &nonce)
{
    Nonce state;
    state.issued = m_clock();
    m_nonces.insert(nonce, state);
    m_nonceOrder.push_back(nonce);
    // The table and the queue are trimmed together, oldest first, so memory stays bounded however
    // many challenges are sent.
    while (m_nonceOrder.size() > size_t(rememberedNonces)) {
        m_nonces.remove(m_nonceOrder.front());
        m_nonceOrder.pop_front();
    }
}

bool HttpAuth::isOurs(const QByteArray &nonce) const
{
    // The table is asked first because a nonce passed to the constructor may have no signature.
    // The signature then covers nonces that were issued here and since forgotten.
    if (m_nonces.contains(nonce))
        return true;
    return nonce.size() == 32 && sameBytes(nonce.mid(16), signature(nonce.left(16)));
}

QByteArray HttpAuth::signature(const QByteArray &serial) const
{
    return md5Hex(m_secret + ':' + serial).left(16);
}

// Reports the name without checking the password, so the result must not be taken as a login.
QString HttpAuth::claimedUser(const QByteArray &authorization) const
{
    const QByteArray basic = credentialsFor(authorization, "Basic");
    if (!basic.isEmpty()) {
        const auto decoded = QByteArray::fromBase64Encoding(basic, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return QString();
        // The account's name may hold a ":" itself; other names end at the first one.
        for (const QByteArray &user : encodings(m_user)) {
            if ((*decoded).startsWith(QByteArray(user + ':')))
                return m_user;
        }
        return QString::fromUtf8((*decoded).left((*decoded).indexOf(':')));
    }
    if (!credentialsFor(authorization, "Digest").isEmpty())
        return QString::fromUtf8(digestFields(authorization).value("username"));
    return QString();
}

// Parses the name=value list, with names in lower case and the last of any duplicates kept. For
// nc=00000001, uri="/a,b" it gives 00000001 and /a,b, since a comma inside quotes does not end the
// value. Text without a further "=" ends the parse.
QHash<QByteArray, QByteArray> HttpAuth::digestFields(const QByteArray &authorization)
{
    QHash<QByteArray, QByteArray> fields;
    const QByteArray text = credentialsFor(authorization, "Digest");
    qsizetype pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text.at(pos) == ' ' || text.at(pos) == ','))
            ++pos;
        const qsizetype equals = text.indexOf('=', pos);
        if (equals < 0)
            break;
        const QByteArray key = text.mid(pos, equals - pos).trimmed().toLower();
        pos = equals + 1;
        QByteArray value;
        if (pos < text.size() && text.at(pos) == '"') {
            for (++pos; pos < text.size() && text.at(pos) != '"'; ++pos) {
                // A backslash is dropped and the character after it taken as it is, so an escaped
                // quote does not close the value.
                if (text.at(pos) == '\\' && pos + 1 < text.size())
                    ++pos;
                value += text.at(pos);
            }
            // After an unclosed quote this steps past the end, which simply ends the outer loop.
            ++pos; // the closing quote
        } else {
            const qsizetype comma = text.indexOf(',', pos);
            const qsizetype end = comma < 0 ? text.size() : comma;
            value = text.mid(pos, end - pos).trimmed();
            pos = end;
        }
        fields.insert(key, value);
    }
    return fields;
}

QByteArray HttpAuth::md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

bool HttpAuth::sameBytes(const QByteArray &a, const QByteArray &b)
{
    // A difference in length is recorded up front, since padding the shorter side with zeros would
    // otherwise make "a" equal to "a" followed by a zero byte. The loop has no early exit, so its
    // length does not depend on where the first difference lies.
    unsigned difference = a.size() == b.size() ? 0 : 1;
    const qsizetype length = qMax(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? uchar(a.at(i)) : 0;
        const unsigned char y = i < b.size() ? uchar(b.at(i)) : 0;
        difference |= unsigned(x ^ y);
    }
    return difference == 0;
}
