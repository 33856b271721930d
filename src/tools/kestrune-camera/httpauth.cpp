#include "httpauth.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

// The scheme's credentials, or nothing when the header uses another scheme.
QByteArray credentialsFor(const QByteArray &authorization, const char *scheme)
{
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
    if (latin1 != forms.first() && QString::fromLatin1(latin1) == text)
        forms.append(latin1);
    return forms;
}

} // namespace

HttpAuth::HttpAuth(Mode mode, const QString &user, const QByteArray &password, const QByteArray &realm,
                   const QByteArray &nonce)
    : m_mode(mode), m_user(user), m_password(password), m_realm(realm), m_nonce(nonce)
{
    if (m_nonce.isEmpty()) {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        m_nonce = QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex();
    }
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

bool HttpAuth::isAccepted(const QByteArray &authorization, const QByteArray &method) const
{
    switch (m_mode) {
    case Mode::None:
        return true;
    case Mode::Basic:
        return basicAccepted(credentialsFor(authorization, "Basic"));
    case Mode::Digest:
        return digestAccepted(authorization, method);
    }
    return false;
}

QByteArray HttpAuth::challenge() const
{
    if (m_mode == Mode::Digest) {
        return "Digest realm=\"" + m_realm + "\", nonce=\"" + m_nonce + "\", algorithm=MD5, qop=\"auth\"";
    }
    return "Basic realm=\"" + m_realm + "\", charset=\"UTF-8\"";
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
        for (const QByteArray &password : encodings(QString::fromUtf8(m_password)))
            accepted |= sameBytes(*decoded, user + ':' + password);
    }
    return accepted;
}

bool HttpAuth::digestAccepted(const QByteArray &authorization, const QByteArray &method) const
{
    if (credentialsFor(authorization, "Digest").isEmpty())
        return false;
    const QHash<QByteArray, QByteArray> fields = digestFields(authorization);
    const QByteArray username = fields.value("username");
    const QByteArray qop = fields.value("qop");
    const QByteArray algorithm = fields.value("algorithm", "MD5");
    if (fields.value("realm") != m_realm || fields.value("nonce") != m_nonce
        || algorithm.compare("MD5", Qt::CaseInsensitive) != 0 || (!qop.isEmpty() && qop != "auth")
        || !fields.contains("uri") || !fields.contains("response")) {
        return false;
    }

    const QByteArray ha2 = md5Hex(method + ':' + fields.value("uri"));
    const QByteArray response = fields.value("response").toLower();
    bool accepted = false;
    for (const QByteArray &user : encodings(m_user)) {
        for (const QByteArray &password : encodings(QString::fromUtf8(m_password))) {
            const QByteArray ha1 = md5Hex(user + ':' + m_realm + ':' + password);
            const QByteArray expected = qop.isEmpty()
                ? md5Hex(ha1 + ':' + m_nonce + ':' + ha2)
                : md5Hex(ha1 + ':' + m_nonce + ':' + fields.value("nc") + ':' + fields.value("cnonce") + ':'
                         + qop + ':' + ha2);
            // Both comparisons run whatever the first one says.
            const bool sameUser = sameBytes(username, user);
            const bool sameResponse = sameBytes(response, expected);
            accepted |= sameUser && sameResponse;
        }
    }
    return accepted;
}

QString HttpAuth::claimedUser(const QByteArray &authorization) const
{
    const QByteArray basic = credentialsFor(authorization, "Basic");
    if (!basic.isEmpty()) {
        const auto decoded = QByteArray::fromBase64Encoding(basic, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return QString();
        // The account's name may hold a ":" itself; other names end at the first one.
        for (const QByteArray &user : encodings(m_user)) {
            if ((*decoded).startsWith(user + ':'))
                return m_user;
        }
        return QString::fromUtf8((*decoded).left((*decoded).indexOf(':')));
    }
    if (!credentialsFor(authorization, "Digest").isEmpty())
        return QString::fromUtf8(digestFields(authorization).value("username"));
    return QString();
}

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
                if (text.at(pos) == '\\' && pos + 1 < text.size())
                    ++pos;
                value += text.at(pos);
            }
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
    unsigned difference = a.size() == b.size() ? 0 : 1;
    const qsizetype length = qMax(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? uchar(a.at(i)) : 0;
        const unsigned char y = i < b.size() ? uchar(b.at(i)) : 0;
        difference |= unsigned(x ^ y);
    }
    return difference == 0;
}
