/*
 * Turns the objects of a loaded configuration into camera queries, putting the tokens the camera
 * gives in place of those in the file. An object is known by its index in m_configuration.objects.
 * replied(), existing() and skipped() record what became of it in m_newTokens, m_done and
 * m_unnamed, and targetToken() reads these whenever another object refers to it. An object's
 * outcome must therefore be recorded before query() is asked for one that depends on it.
 */
#include "restore_p.h"

#include "kestrunelogging_p.h"
#include "paramcgi_p.h"
#include "reply_p.h"

namespace Kestrune {

// possibleReferences() reads the member, as the argument has been moved from by then;
// m_configuration must stay declared before m_possibleReferences, since members are initialised in
// order of declaration.
Restore::Restore(CameraConfiguration configuration)
    : m_configuration(std::move(configuration))
    , m_possibleReferences(possibleReferences(m_configuration))
{
}

// Only warns: a parameter that may name the object keeps its text, unlike the entries of
// references, which render() rewrites.
void Restore::renumbered(int index, const QString &token) const
{
    const CameraObject &object = m_configuration.objects.at(index);
    if (token == object.token)
        return;
    for (const PossibleReference &reference : m_possibleReferences) {
        if (reference.target != index)
            continue;
        qCWarning(lcKestrune).noquote() << QStringLiteral("%1 named %2 %3, which the camera now holds as %4: not rewritten")
                                               .arg(reference.parameter, QLatin1String(objectKind(object.kind).element),
                                                    object.token, token);
    }
}

// Takes the token from the first line such as "M3 OK": cutting the last three characters leaves
// "M3", which must also carry the letter of the kind. Empty when no line fits.
QString Restore::addedToken(Kind kind, const QByteArray &body)
{
    const QChar letter = QLatin1Char(objectKind(kind).tokenLetter);
    const QStringList lines = Reply::lines(body);
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.endsWith(QLatin1String(" OK")))
            continue;
        const QString token = trimmed.chopped(3);
        if (Reply::isToken(token) && token.front() == letter)
            return token;
    }
    return QString();
}

// Gives one of three results: the token on the camera, the file's token in braces while the
// outcome is open, or an empty string with the reason in why once it is known that there is none.
QString Restore::targetToken(Kind kind, const QString &token, QString *why) const
{
    const int target = m_configuration.indexOf(kind, token);
    if (target < 0) {
        // The loader refuses such files; an action's event is looked up here too.
        if (why)
            *why = QStringLiteral("the %1 %2 is not in the file").arg(QLatin1String(objectKind(kind).noun), token);
        return QString();
    }
    // Looked up before m_done, because an add that reported errors may still have named a token.
    const QString now = m_newTokens.value(target);
    if (!now.isEmpty())
        return now;
    if (!m_done.value(target))
        return QLatin1Char('{') + token + QLatin1Char('}');
    if (why) {
        *why = m_unnamed.value(target)
            ? QStringLiteral("the camera did not say which token it gave the %1 it depends on (%2)").arg(QLatin1String(objectKind(kind).noun), token)
            : QStringLiteral("the %1 it depends on (%2) could not be added").arg(QLatin1String(objectKind(kind).noun), token);
    }
    return QString();
}

QString Restore::query(int index, QString *why) const
{
    return render(index, true, why);
}

QString Restore::shownQuery(int index) const
{
    return render(index, false, nullptr);
}

strMap Restore::shownParameters(int index) const
{
    const CameraObject &object = m_configuration.objects.at(index);
    strMap parameters = object.parameters;
    // references maps a parameter's key to the kind it names; the parameter's value is the token
    // in the file. If the file's T4 became T2, T2 is shown, and if T4 could not be added, "{T4}".
    for (auto it = object.references.constBegin(); it != object.references.constEnd(); ++it) {
        const QString token = parameters.value(it.key());
        const QString target = targetToken(*it, token, nullptr);
        parameters.insert(it.key(), target.isEmpty() ? QLatin1Char('{') + token + QLatin1Char('}') : target);
    }
    return parameters;
}

// With strict, a target that failed makes the whole query empty. A target still without an outcome
// comes back in braces and does not stop it, so senders must keep to the order of dependence.
QString Restore::render(int index, bool strict, QString *why) const
{
    const CameraObject &object = m_configuration.objects.at(index);
    const ObjectKind &kind = objectKind(object.kind);

    // References first: an object whose target could not be added is not sent.
    strMap parameters = object.parameters;
    for (auto it = object.references.constBegin(); it != object.references.constEnd(); ++it) {
        const QString token = parameters.value(it.key());
        QString target = targetToken(*it, token, why);
        if (target.isEmpty() && strict)
            return QString();
        if (target.isEmpty())
            target = QLatin1Char('{') + token + QLatin1Char('}');
        parameters.insert(it.key(), target);
    }

    ParamCgi::ChangeQuery query = ParamCgi::ChangeQuery::update();
    if (object.kind == Kind::Image) {
        // Full names, one assignment each: a value or a path may hold "." and "=".
        query.object(QLatin1String("Image.") + object.token);
    } else {
        QString group = QLatin1String(kind.changeGroup);
        // An action goes into its event's group under the event's present token: if the file's E1
        // was added as E3, the group is "Event.E3.Actions".
        if (object.kind == Kind::Action) {
            QString event = targetToken(Kind::Event, object.eventToken, why);
            if (event.isEmpty() && strict)
                return QString();
            if (event.isEmpty())
                event = QLatin1Char('{') + object.eventToken + QLatin1Char('}');
            group = QLatin1String("Event.") + event + QLatin1String(".Actions");
        }
        query = ParamCgi::ChangeQuery::add(group, QLatin1String(kind.addTemplate), QLatin1Char(kind.tokenLetter));
    }
    // A reference holds a token, or its placeholder in a plan, which stays readable.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        if (object.references.contains(it.key()))
            query.setToken(it.key(), it.value());
        else
            query.set(it.key(), it.value());
    }
    return query.text();
}

void Restore::replied(int index, const QByteArray &body, const QString &failure)
{
    // Set whether the request succeeded or not; from here on a missing token means failure instead
    // of "not yet known".
    m_done.insert(index, true);
    const CameraObject &object = m_configuration.objects.at(index);
    if (object.kind == Kind::Image) {
        // An update leaves the token as it was. After a failed one no token is recorded, so a
        // strict query that refers to this image comes out empty.
        if (failure.isEmpty())
            m_newTokens.insert(index, object.token);
        return;
    }
    // An add that the camera answered with errors may still have made the object; what
    // depends on it goes to it as long as the camera named its token.
    const QString token = addedToken(object.kind, body);
    if (!token.isEmpty()) {
        m_newTokens.insert(index, token);
        renumbered(index, token);
    } else if (failure.isEmpty())
        m_unnamed.insert(index, true);
}

// Records an object the camera already holds under this token, so that references to it resolve
// without an add.
void Restore::existing(int index, const QString &token)
{
    m_newTokens.insert(index, token);
    m_done.insert(index, true);
    renumbered(index, token);
}

QString Restore::reference(Kind kind, const QString &token, bool strict, QString *why) const
{
    const QString target = targetToken(kind, token, why);
    if (target.isEmpty() && !strict)
        return QLatin1Char('{') + token + QLatin1Char('}');
    return target;
}

void Restore::skipped(int index)
{
    // Done without a token: targetToken() then reports that the object could not be added, which
    // holds back what depends on it.
    m_done.insert(index, true);
}

} // namespace Kestrune
