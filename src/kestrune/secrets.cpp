#include "secrets.h"

#include <QRegularExpression>
#include <QStringList>

namespace Kestrune {

namespace {

QString namesPattern()
{
    QStringList names;
    for (const char *name : SecretParameterNames)
        names.append(QRegularExpression::escape(QLatin1String(name)));
    return names.join(QLatin1Char('|'));
}

} // namespace

bool isSecretParameter(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QStringView last = dot < 0 ? name : name.mid(dot + 1);
    for (const char *secret : SecretParameterNames) {
        if (last.compare(QLatin1String(secret), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isMaskedSecret(QStringView value)
{
    if (value.size() < 4)
        return false;
    for (const QChar c : value) {
        if (c != QLatin1Char('*'))
            return false;
    }
    return true;
}

bool isSecretPlaceholder(QStringView value)
{
    return value.startsWith(QLatin1String(SecretPlaceholderStart)) && value.endsWith(QLatin1Char('}'));
}

QString maskSecrets(const QString &text)
{
    if (!text.contains(QLatin1Char('=')) && !text.contains(QLatin1Char('\'')))
        return text;
    // Every pattern below needs a secret's name: a text without one (most requests) is
    // spared the three searches.
    bool named = false;
    for (const char *name : SecretParameterNames)
        named = named || text.contains(QLatin1String(name), Qt::CaseInsensitive);
    if (!named)
        return text;
    static const QString names = namesPattern();
    // A line that starts with the name ("EventServers.TCP.T1.Password=a b", "+ Password=x")
    // holds the value to its end; a request holds it percent-encoded, to the next "&".
    static const QRegularExpression line(
        QStringLiteral("^([^=&?\\n]*\\b(?:%1)=)[^\\n]*").arg(names),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression request(QStringLiteral("\\b((?:%1)=)[^&\\s\"]*").arg(names),
                                            QRegularExpression::CaseInsensitiveOption);
    // The camera repeats a value it refuses: "# Error: Error setting 'NAME' to 'VALUE'!".
    static const QRegularExpression refusal(
        QStringLiteral("(setting '[^'\\n]*\\b(?:%1)' to ')[^\\n]*(?='!)").arg(names),
        QRegularExpression::CaseInsensitiveOption);
    const QString shown = QStringLiteral("\\1") + QLatin1String(SecretShown);
    QString masked = text;
    masked.replace(refusal, shown);
    masked.replace(line, shown);
    masked.replace(request, shown);
    return masked;
}

} // namespace Kestrune
