/*
 * Turns a configuration, a list of paths or packed parameter lists into an ordered run of
 * parameter CGI requests, and steers that run as replies come in. Steps count from 0, planned
 * steps first and literals after them; where stepAt() gives null, the index belongs to a literal.
 * keepTokens() predicts the camera's numbering and weaves in placeholders so that new objects get
 * the file's tokens. query() writes with the tokens learnt so far, so replied() or skipped() has
 * to be told of a step before a later one is rendered. The per-kind flags in m_misnumbered end the
 * placeholder scheme once a reply contradicts the prediction.
 */
#include "plan_p.h"

#include <QHash>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

#include "paramcgi_p.h"
#include "planstep_p.h"
#include "reply_p.h"
#include "request_p.h"

namespace Kestrune {

namespace {

// The kind of the object at @p path on the camera ("Event.E2.Actions.A0").
Kind kindOfPath(const QString &path)
{
    // Tested ahead of the table: an action's path begins with its event's path, so a prefix test
    // could settle on the event instead.
    if (path.contains(QLatin1String(".Actions.")))
        return Kind::Action;
    for (const ObjectKind &kind : ObjectKinds) {
        // The dot is part of the match, so that a group whose name merely begins with another
        // group's name is not taken for it.
        if (path.startsWith(QLatin1String(kind.captureGroup) + QLatin1Char('.')))
            return kind.kind;
    }
    // A path that matches no group counts as an image source.
    return Kind::Image;
}

PlanStep::Action shownAction(Plan::Action action)
{
    switch (action) {
    case Plan::Action::Add:
        return PlanStep::Action::Add;
    case Plan::Action::Remove:
        return PlanStep::Action::Remove;
    case Plan::Action::Update:
        break;
    }
    return PlanStep::Action::Update;
}

// The index of token @p token of a kind of letter @p letter ("M10" gives 10), or -1.
qint64 tokenIndex(const QString &token, QChar letter)
{
    // The token's form is checked first, so front() is not reached for text that is no token. A
    // token with another kind's letter has no index here: "E2" asked for with letter M gives -1.
    if (!Reply::isToken(token) || token.front() != letter)
        return -1;
    bool ok = false;
    const qint64 index = token.mid(1).toLongLong(&ok);
    // Digits too long for a qint64 also give -1; callers then treat the object as one with no
    // number to keep or to reserve.
    return ok ? index : -1;
}

} // namespace

Plan::Plan(CameraConfiguration configuration)
    : m_restore(std::move(configuration))
{
}

// Builds the steps that put a whole configuration on a camera, grouped by kind in ReplayOrder and
// in file order within a kind. A failed step does not stop the run. Steps refer to objects by
// index into the plan's own copy, so that list must keep its order.
Plan Plan::restore(const CameraConfiguration &configuration)
{
    Plan plan(configuration);
    plan.m_stopsAtFailure = false;
    const ObjectList &objects = plan.m_restore.configuration().objects;
    for (const Kind kind : ReplayOrder) {
        for (int i = 0; i < objects.size(); ++i) {
            if (objects.kindAt(i) != kind)
                continue;
            const CameraObject &object = objects.at(i);
            // An image source cannot be added: its settings are updated under its own token;
            // one without parameters has nothing to update.
            if (object.isFixed()) {
                if (!object.parameters.isEmpty())
                    plan.m_steps.append({Change::Update, i, object.path(), object.parameters.keys(), QString()});
            } else {
                // An add carries no path and no keys: its token is not known yet, and its
                // parameters are read from the file object when the query is written.
                plan.m_steps.append({Change::Add, i, QString(), {}, QString()});
            }
        }
    }
    // The camera is taken to hold none of the kinds added (a reset one); one that does
    // numbers otherwise than expected, which the first add's reply tells.
    plan.keepTokens(nullptr, -1);
    return plan;
}

// Walks the steps as the camera would, giving each new object the lowest free index of its scope.
// Where the file's token lies higher, the free indices below it are filled with placeholders
// first: with nothing on the camera and M3 to add, M0, M1 and M2 are filled, M3 is added, then the
// three go. A negative @p wishes lets every file object ask for its token, otherwise those with an
// index below it. The step list is replaced, so step numbers taken earlier no longer hold.
void Plan::keepTokens(const CameraConfiguration *camera, int wishes)
{
    const CameraConfiguration &configuration = m_restore.configuration();
    // Indices in use by scope: a kind's letter; an action's also names its event, as the
    // camera holds it ("A camera E2") or as it is yet to be added ("A file E3").
    QHash<QString, std::set<qint64>> used;
    // A cache of where the search for a free index resumes in a scope; a removal has to set it
    // back.
    QHash<QString, qint64> lowestFree;
    QHash<QString, int> cameraPaths; // a camera object's path: its index
    if (camera) {
        for (int i = 0; i < camera->objects.size(); ++i)
            cameraPaths.insert(camera->objects.pathAt(i), i);
        for (int i = 0; i < camera->objects.size(); ++i) {
            const Kind kind = camera->objects.kindAt(i);
            const QChar letter = QLatin1Char(objectKind(kind).tokenLetter);
            const qint64 index = tokenIndex(camera->objects.tokenAt(i), letter);
            // Image sources are not numbered by adds, and a token without a usable index cannot
            // collide with one.
            if (kind == Kind::Image || index < 0)
                continue;
            QString scope(letter);
            if (kind == Kind::Action)
                scope += QLatin1String(" camera ") + camera->objects.eventTokenAt(i);
            used[scope].insert(index);
        }
    }
    int budget[KindCount];
    std::fill(std::begin(budget), std::end(budget), MaxPlaceholders);
    // A camera that lists its limit holds no placeholder beyond it: the most of a kind at
    // once is what it holds and what is added.
    if (camera) {
        int held[KindCount] = {};
        int adds[KindCount] = {};
        for (int i = 0; i < camera->objects.size(); ++i)
            ++held[int(camera->objects.kindAt(i))];
        for (const Step &step : std::as_const(m_steps)) {
            if (step.change == Change::Add)
                ++adds[int(configuration.objects.kindAt(step.fileIndex))];
        }
        // With a limit of 10, 4 objects held and 3 to add, at most 3 placeholders of that kind
        // fit. A sum already over the limit is clamped to 0: no placeholders, but the adds stay. A
        // kind without a listed limit keeps MaxPlaceholders.
        for (auto it = camera->limits.constBegin(); it != camera->limits.constEnd(); ++it)
            budget[int(it.key())] = std::clamp(it.value() - held[int(it.key())] - adds[int(it.key())], 0, int(MaxPlaceholders));
    }

    QVector<Step> steps;
    steps.reserve(m_steps.size());
    // The placeholders of the adds of one kind, removed once that kind's adds are done.
    QVector<int> pending;
    Kind pendingKind = Kind::Image;
    // Appends one removal for each pending placeholder and empties the list, so a second call in a
    // row adds nothing.
    auto removePending = [&] {
        for (const int placeholder : std::as_const(pending)) {
            // Taken before the append, so it is the index the removal gets in the new list;
            // removalBefore() hands out this number to bring the removal forward.
            m_placeholders[placeholder].unfillStep = int(steps.size());
            steps.append({Change::Unfill, -1, QString(), {},
                          QStringLiteral("placeholder: goes again once the %1s stand under their tokens")
                              .arg(QLatin1String(objectKind(pendingKind).noun)),
                          QString(), placeholder});
        }
        pending.clear();
    };
    // Reads the old list and writes the new one; the old one stays untouched until the end,
    // because the counts above and the file indices rest on it.
    for (const Step &step : std::as_const(m_steps)) {
        const bool isAdd = step.change == Change::Add;
        const std::optional<CameraObject> object = isAdd ? std::optional(configuration.objects.at(step.fileIndex)) : std::nullopt;
        // A removal that makes room for an add frees its index before it; the placeholders
        // of the adds around it stay until those are done.
        if (step.change == Change::Remove && camera) {
            // A path the camera does not list changes nothing in the bookkeeping, and its removal
            // is still sent.
            const int removed = cameraPaths.value(step.cameraPath, -1);
            if (removed >= 0) {
                const CameraObject &gone = camera->objects.at(removed);
                const QChar letter = QLatin1Char(objectKind(gone.kind).tokenLetter);
                QString scope(letter);
                if (gone.kind == Kind::Action)
                    scope += QLatin1String(" camera ") + gone.eventToken;
                used[scope].erase(tokenIndex(gone.token, letter));
                // The freed index may lie below the cached one. With M0 to M4 in use the cache
                // stands at 5; after M1 is removed, the next add gets M1, which a search from 5
                // would miss.
                lowestFree[scope] = 0;
            }
            steps.append(step);
            continue;
        }
        // Placeholders outlive the whole run of adds of their kind. Were M0 removed between two of
        // them, the second add would get M0 instead of its own token.
        if (!pending.isEmpty() && (!object || object->kind != pendingKind))
            removePending();
        if (!object) {
            steps.append(step);
            continue;
        }
        pendingKind = object->kind;
        const QChar letter = QLatin1Char(objectKind(object->kind).tokenLetter);
        QString scope(letter);
        if (object->kind == Kind::Action) {
            // Actions are numbered within their event. If that event already has a token on the
            // camera, the action shares the scope of the actions found there; otherwise the scope
            // bears the file's token. The words "camera" and "file" keep an E3 of one apart from
            // an E3 of the other.
            const int event = configuration.indexOf(Kind::Event, object->eventToken);
            const QString standing = event < 0 ? QString() : m_restore.newToken(event);
            scope += standing.isEmpty() ? QLatin1String(" file ") + object->eventToken : QLatin1String(" camera ") + standing;
        }
        // Both references point into hashes that get no new key before the next step, so they stay
        // valid through this iteration.
        std::set<qint64> &taken = used[scope];
        qint64 &lowest = lowestFree[scope];
        while (taken.count(lowest))
            ++lowest;
        qint64 expected = lowest;
        const qint64 wish = wishes < 0 || step.fileIndex < wishes ? tokenIndex(object->token, letter) : -1;
        // A wish equal to the lowest free index needs no help, and one already taken cannot be
        // had; in both cases the object is expected at the lowest.
        if (wish > lowest && !taken.count(wish)) {
            // Indices in use between the lowest free one and the wish need no placeholder. With M0
            // and M2 in use and M5 wished for, lowest is 1, inUse is 1 and gap is 5 - 1 - 1 = 3:
            // M1, M3 and M4.
            const qint64 inUse = std::distance(taken.lower_bound(lowest), taken.lower_bound(wish));
            const qint64 gap = wish - lowest - inUse;
            int &left = budget[int(object->kind)];
            // All or nothing: a gap beyond the budget gets no placeholder, since a partly filled
            // gap would still miss the wished token. The object then takes the lowest free one.
            if (gap <= left) {
                left -= int(gap);
                const QString reason = QStringLiteral("placeholder: holds a lower free token, so that the camera gives %1 %2 its own")
                                           .arg(QLatin1String(objectKind(object->kind).noun), object->token);
                for (qint64 i = lowest; i < wish; ++i) {
                    if (taken.count(i))
                        continue;
                    const QString token = letter + QString::number(i);
                    m_placeholders.append({object->kind, object->eventToken, token, QString()});
                    pending.append(int(m_placeholders.size()) - 1);
                    steps.append({Change::Fill, -1, QString(), {}, reason, token, pending.last()});
                    // Marked as taken for good, although the placeholder goes later: it stands
                    // until the adds of this kind are done.
                    taken.insert(i);
                }
                expected = wish;
            }
        }
        // Recorded also when the wish was not met, so that the next add of this scope is predicted
        // from what the camera will then hold.
        taken.insert(expected);
        Step add = step;
        add.expected = letter + QString::number(expected);
        steps.append(add);
    }
    // The last run of adds has no following step to trigger the removal.
    removePending();
    m_steps = std::move(steps);
}

// The group a placeholder is added to or removed from. An action's group runs through its event,
// so the text depends on that event's token; an empty result means the reference could not be
// written, with the cause left to @p why.
QString Plan::placeholderGroup(const Placeholder &placeholder, bool strict, QString *why) const
{
    if (placeholder.kind != Kind::Action)
        return QLatin1String(objectKind(placeholder.kind).changeGroup);
    const QString event = m_restore.reference(Kind::Event, placeholder.eventToken, strict, why);
    return event.isEmpty() ? QString() : QLatin1String("Event.") + event + QLatin1String(".Actions");
}

// Tells where an add ended up, for a step whose reply gave a token. The out parameters are written
// only on success, and must not be null then.
bool Plan::added(int step, Kind *kind, QString *path, QStringList *sent) const
{
    const Step *s = stepAt(step);
    if (!s || s->change != Change::Add)
        return false;
    const QString token = m_restore.newToken(s->fileIndex);
    if (token.isEmpty())
        return false;
    const CameraObject &object = m_restore.configuration().objects.at(s->fileIndex);
    QString group = QLatin1String(objectKind(object.kind).changeGroup);
    if (object.kind == Kind::Action) {
        const QString event = m_restore.reference(Kind::Event, object.eventToken, true);
        if (event.isEmpty())
            return false;
        group = QLatin1String("Event.") + event + QLatin1String(".Actions");
    }
    *kind = object.kind;
    *path = group + QLatin1Char('.') + token;
    *sent = object.parameters.keys();
    return true;
}

// The removal to bring forward before the add at @p step, or -1. Once a kind is misnumbered its
// placeholders no longer serve and merely take up room. One index is returned per call; after
// replied() marks it as sent, the next call finds the next one.
int Plan::removalBefore(int step) const
{
    const Step *s = stepAt(step);
    if (!s || s->change != Change::Add)
        return -1;
    const Kind kind = m_restore.configuration().objects.kindAt(s->fileIndex);
    if (!m_misnumbered[int(kind)])
        return -1;
    for (const Placeholder &placeholder : m_placeholders) {
        if (placeholder.kind == kind && !placeholder.given.isEmpty() && !placeholder.removalSent && placeholder.unfillStep > step)
            return placeholder.unfillStep;
    }
    return -1;
}

// Hands out a pending retry once: the first call for that step clears it, so a second returns
// false.
bool Plan::takeRetry(int step)
{
    if (m_retry != step)
        return false;
    m_retry = -1;
    return true;
}

bool Plan::addsPlaceholder(int step) const
{
    const Step *s = stepAt(step);
    return s && s->change == Change::Fill;
}

// Lets a run pass over placeholder steps that lost their point: a fill after its kind was
// misnumbered or while its event has no token, and a removal of a placeholder that was never given
// a token or whose removal already went out, as removalBefore() may have caused. Other steps,
// literals included, are needed.
bool Plan::isNeeded(int step) const
{
    const Step *s = stepAt(step);
    if (!s)
        return true;
    switch (s->change) {
    case Change::Fill: {
        const Placeholder &placeholder = m_placeholders.at(s->placeholder);
        return !m_misnumbered[int(placeholder.kind)] && !placeholderGroup(placeholder, true, nullptr).isEmpty();
    }
    case Change::Unfill:
        return !m_placeholders.at(s->placeholder).given.isEmpty() && !m_placeholders.at(s->placeholder).removalSent;
    case Change::Update:
    case Change::Add:
    case Change::Remove:
    case Change::Retarget:
        break;
    }
    return true;
}

Plan Plan::reset(const CameraConfiguration &camera)
{
    // An event's actions go with it; image sources stay.
    QStringList paths;
    for (const Kind kind : {Kind::Motion, Kind::EventServer, Kind::Event}) {
        for (int i = 0; i < camera.objects.size(); ++i) {
            // The settings of the group itself stay, as image sources do.
            if (camera.objects.kindAt(i) == kind && !camera.objects.groupSettingsAt(i))
                paths.append(camera.objects.pathAt(i));
        }
    }
    return removal(paths);
}

// The plan has an empty configuration, so these steps carry file index -1 and must not be used to
// look up an object.
Plan Plan::removal(const QStringList &paths)
{
    Plan plan{CameraConfiguration()};
    plan.m_stopsAtFailure = false;
    for (const QString &path : paths)
        plan.m_steps.append({Change::Remove, -1, path, {}, QString()});
    return plan;
}

// @p lists points to an array indexed by kind, with an entry for each kind in ReplayOrder. No
// planned steps are made, so step n is literal n.
Plan Plan::replay(const QVector<QByteArray> *lists)
{
    Plan plan{CameraConfiguration()};
    plan.m_stopsAtFailure = false;
    for (const Kind kind : ReplayOrder) {
        for (const QByteArray &parameters : lists[int(kind)]) {
            plan.m_literals.append(parameters);
            plan.m_literalKinds.append(kind);
        }
    }
    return plan;
}

Plan Plan::replay(const CameraConfiguration &configuration)
{
    QVector<QByteArray> lists[KindCount];
    // The first format holds objects only, not the settings of a group.
    for (const CameraObject &object : configuration.objects) {
        if (!object.groupSettings)
            lists[int(object.kind)].append(Operation::pack(object.parameters));
    }
    return replay(lists);
}

// A literal's action follows from its kind: image sources exist on the camera and are updated, the
// rest are added.
Plan::Action Plan::action(int step) const
{
    const Step *s = stepAt(step);
    if (!s)
        return m_literalKinds.at(step - m_steps.size()) == Kind::Image ? Action::Update : Action::Add;
    switch (s->change) {
    case Change::Add:
    case Change::Fill:
        return Action::Add;
    case Change::Remove:
    case Change::Unfill:
        return Action::Remove;
    case Change::Update:
    case Change::Retarget:
        break;
    }
    return Action::Update;
}

// Needs a step with a placeholder or a file object, or a literal; a plain removal has file index
// -1 and no kind to look up.
Kind Plan::addedKind(int step) const
{
    const Step *s = stepAt(step);
    if (s && s->placeholder >= 0)
        return m_placeholders.at(s->placeholder).kind;
    return s ? m_restore.configuration().objects.kindAt(s->fileIndex) : m_literalKinds.at(step - m_steps.size());
}

// @p added is indexed by kind. Returns the message for the first kind over its limit, or an empty
// string; reaching the limit exactly is allowed, and a kind without a limit is not checked.
QString Plan::beyondLimits(const QMap<Kind, int> &limits, const int *added)
{
    for (auto it = limits.constBegin(); it != limits.constEnd(); ++it) {
        if (added[int(it.key())] > it.value())
            return QStringLiteral("the camera holds at most %1 %2 (%3), and the replay adds %4")
                .arg(it.value())
                .arg(QLatin1String(kindName(it.key()).label), QLatin1String(limitProperty(it.key())))
                .arg(added[int(it.key())]);
    }
    return QString();
}

QString Plan::reason(int step) const
{
    const Step *s = stepAt(step);
    return s ? s->reason : QString();
}

// Full dotted names of the parameters whose values the file does not know, for adds; other steps
// give an empty list.
QStringList Plan::unknownSecrets(int step) const
{
    const Step *s = stepAt(step);
    if (!s || s->change != Change::Add)
        return {};
    const CameraObject &object = m_restore.configuration().objects.at(s->fileIndex);
    QStringList secrets;
    for (const QString &path : object.unknown)
        secrets.append(object.path() + QLatin1Char('.') + path);
    return secrets;
}

QString Plan::removed(int step) const
{
    const Step *s = stepAt(step);
    return s && s->change == Change::Remove ? s->cameraPath : QString();
}

// The text to send: strict, so it comes back empty when a reference has no token to stand for it,
// with the cause in @p why.
QString Plan::query(int step, QString *why) const
{
    return render(step, true, why);
}

// The text to show, before or during a run: a token not yet known is no obstacle here.
QString Plan::shownQuery(int step) const
{
    return render(step, false, nullptr);
}

PlanStep Plan::shownStep(int index, const QString &url) const
{
    const PlanStep::Action shown = shownAction(action(index));
    const Step *step = stepAt(index);
    if (!step) {
        // Packed as name, NUL, value, NUL.
        const qsizetype literal = index - m_steps.size();
        // The closing NUL leaves an empty last field, which the loop bound skips: "Name", NUL,
        // "Door", NUL splits into three fields, and the pair at 0 is the one read.
        const QList<QByteArray> fields = m_literals.at(literal).split('\0');
        strMap parameters;
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
            parameters.insert(QString::fromUtf8(fields.at(i)), QString::fromUtf8(fields.at(i + 1)));
        return PlanStepData::make(shown, m_literalKinds.at(literal), QString(), parameters, QString(), url);
    }
    const ObjectList &objects = m_restore.configuration().objects;
    switch (step->change) {
    case Change::Add: {
        const CameraObject &object = objects.at(step->fileIndex);
        return PlanStepData::make(shown, object.kind, object.token.isEmpty() ? QString() : object.path(),
                                  m_restore.shownParameters(step->fileIndex), step->reason, url);
    }
    case Change::Remove:
        return PlanStepData::make(shown, kindOfPath(step->cameraPath), step->cameraPath, {}, step->reason, url);
    case Change::Fill:
    case Change::Unfill: {
        const Placeholder &placeholder = m_placeholders.at(step->placeholder);
        const QString group = placeholderGroup(placeholder, false, nullptr);
        const QString path = group + QLatin1Char('.') + (placeholder.given.isEmpty() ? placeholder.expected : placeholder.given);
        const strMap parameters = step->change == Change::Fill ? strMap {{QStringLiteral("Name"), placeholderName()}} : strMap();
        return PlanStepData::make(shown, placeholder.kind, path, parameters, step->reason, url);
    }
    case Change::Retarget: {
        const CameraObject &target = objects.at(step->fileIndex);
        const strMap parameters {{step->keys.constFirst(), m_restore.reference(target.kind, target.token, false)}};
        return PlanStepData::make(shown, kindOfPath(step->cameraPath), step->cameraPath, parameters, step->reason, url);
    }
    case Change::Update:
        break;
    }
    // The step may update some of the object's parameters, so the shown set is cut down to its
    // keys.
    const strMap all = m_restore.shownParameters(step->fileIndex);
    strMap parameters;
    for (const QString &key : step->keys)
        parameters.insert(key, all.value(key));
    return PlanStepData::make(shown, objects.kindAt(step->fileIndex), step->cameraPath, parameters, step->reason, url);
}

// The one place that writes a step's query, for sending and for showing, so both follow the same
// branches. An empty result means the step cannot be sent as things stand.
QString Plan::render(int index, bool strict, QString *why) const
{
    if (!stepAt(index)) {
        // Every action goes to the camera's first event.
        const qsizetype literal = index - m_steps.size();
        return Request::changeQuery(m_literalKinds.at(literal), m_literals.at(literal), 0);
    }
    const Step &step = m_steps.at(index);
    switch (step.change) {
    case Change::Add:
        return strict ? m_restore.query(step.fileIndex, why) : m_restore.shownQuery(step.fileIndex);
    case Change::Remove:
        return ParamCgi::removeQuery(step.cameraPath);
    case Change::Fill:
    case Change::Unfill: {
        const Placeholder &placeholder = m_placeholders.at(step.placeholder);
        const QString group = placeholderGroup(placeholder, strict, why);
        if (group.isEmpty())
            return QString();
        const ObjectKind &kind = objectKind(placeholder.kind);
        if (step.change == Change::Fill) {
            return ParamCgi::ChangeQuery::add(group, QLatin1String(kind.addTemplate), QLatin1Char(kind.tokenLetter))
                .set(QStringLiteral("Name"), placeholderName())
                .text();
        }
        // Without a token from the camera there is nothing to remove. Falling back to the expected
        // token, as the shown text does, could hit an object that is not the placeholder.
        if (strict && placeholder.given.isEmpty()) {
            if (why)
                *why = QStringLiteral("the placeholder %1 was not added").arg(placeholder.expected);
            return QString();
        }
        return ParamCgi::removeQuery(group + QLatin1Char('.') + (placeholder.given.isEmpty() ? placeholder.expected : placeholder.given));
    }
    case Change::Retarget: {
        const CameraObject &target = m_restore.configuration().objects.at(step.fileIndex);
        const QString text = m_restore.reference(target.kind, target.token, strict, why);
        if (text.isEmpty())
            return QString();
        return ParamCgi::ChangeQuery::update().object(step.cameraPath).setToken(step.keys.constFirst(), text).text();
    }
    case Change::Update:
        break;
    }
    // Full names, one assignment each: a value or a path may hold "." and "=".
    const CameraObject &object = m_restore.configuration().objects.at(step.fileIndex);
    ParamCgi::ChangeQuery query = ParamCgi::ChangeQuery::update();
    query.object(step.cameraPath);
    for (const QString &key : step.keys) {
        const QString value = object.parameters.value(key);
        const auto reference = object.references.constFind(key);
        if (reference == object.references.constEnd()) {
            query.set(key, value);
            continue;
        }
        // The file's token is translated to the one the camera gave. One reference that cannot be
        // translated drops the whole query, so no update goes out with part of its parameters.
        const QString text = m_restore.reference(*reference, value, strict, why);
        if (text.isEmpty())
            return QString();
        query.setToken(key, text);
    }
    return query.text();
}

// Finds the first step whose names or values do not fit the camera's charset, so that it can be
// known before anything is sent; -1 when all fit. @p why must not be null unless the charset is
// UTF-8, which holds any text.
int Plan::unencodable(ParamCgi::Charset charset, QString *why) const
{
    if (charset == ParamCgi::Charset::Utf8)
        return -1;
    const auto refused = [charset, why](const QString &object, const QString &key, const QString &value) {
        if (ParamCgi::fits(key, charset) && ParamCgi::fits(value, charset))
            return false;
        *why = QStringLiteral("%1, parameter %2: \"%3\" cannot be written in %4, the charset the camera reads")
                   .arg(object, key, ParamCgi::fits(key, charset) ? value : key, ParamCgi::charsetName(charset));
        return true;
    };
    for (int i = 0; i < m_steps.size(); ++i) {
        const Step &step = m_steps.at(i);
        // A removal or a reference sends a path and a token only, a placeholder its own Name.
        if (step.change != Change::Add && step.change != Change::Update)
            continue;
        const CameraObject &object = m_restore.configuration().objects.at(step.fileIndex);
        const QString shown = QLatin1String(kindName(object.kind).noun) + QLatin1Char(' ')
            + (step.change == Change::Update ? step.cameraPath : object.path());
        const QStringList keys = step.change == Change::Add ? object.parameters.keys() : step.keys;
        for (const QString &key : keys) {
            if (refused(shown, key, object.parameters.value(key)))
                return i;
        }
    }
    int ordinals[KindCount] = {};
    for (qsizetype literal = 0; literal < m_literals.size(); ++literal) {
        const Kind kind = m_literalKinds.at(literal);
        const QString shown = QStringLiteral("%1 %2 of the file").arg(QLatin1String(kindName(kind).noun)).arg(++ordinals[int(kind)]);
        const QByteArray &packed = m_literals.at(literal);
        qsizetype start = 0;
        // Walks the packed pairs by their NULs. For "Name", NUL, "Door", NUL, keyEnd is 4,
        // valueEnd is 9 and the next start is 10, the size, which ends the loop. A pair without
        // both NULs ends it too.
        while (start < packed.size()) {
            const qsizetype keyEnd = packed.indexOf('\0', start);
            const qsizetype valueEnd = packed.indexOf('\0', keyEnd + 1);
            if (keyEnd < 0 || valueEnd < 0)
                break;
            // Literals are numbered after the planned steps, as elsewhere in the plan.
            if (refused(shown, QString::fromUtf8(packed.constData() + start, keyEnd - start),
                        QString::fromUtf8(packed.constData() + keyEnd + 1, valueEnd - keyEnd - 1)))
                return int(m_steps.size() + literal);
            start = valueEnd + 1;
        }
    }
    return -1;
}

// Takes in the outcome of a step, to be called before a later step is rendered: tokens learnt here
// go into references, and a token other than the expected one marks its kind as misnumbered.
// Literals leave no trace.
void Plan::replied(int step, const QByteArray &body, const QString &failure)
{
    const Step *s = stepAt(step);
    if (!s)
        return;
    if (s->change == Change::Add) {
        const Kind kind = m_restore.configuration().objects.kindAt(s->fileIndex);
        // Refused while placeholders hold the room: those go, and it is sent again.
        if (failure.startsWith(QLatin1String("camera refused the request")) && !m_retried.contains(step)
            && std::any_of(m_placeholders.cbegin(), m_placeholders.cend(), [kind](const Placeholder &placeholder) {
                   return placeholder.kind == kind && !placeholder.given.isEmpty() && !placeholder.removalSent;
               })) {
            // The restore is not told of this refusal, since the add is still open. Marking the
            // kind makes removalBefore() offer its placeholders and isNeeded() drop further fills;
            // m_retried limits this to one retry per step, so a second refusal counts as final.
            m_retried.insert(step);
            m_retry = step;
            m_misnumbered[int(kind)] = true;
            return;
        }
        m_restore.replied(s->fileIndex, body, failure);
        // Any other token (or none): the camera does not number as this plan expects.
        if (!s->expected.isEmpty() && m_restore.newToken(s->fileIndex) != s->expected)
            m_misnumbered[int(m_restore.configuration().objects.kindAt(s->fileIndex))] = true;
    } else if (s->change == Change::Unfill) {
        // Set whatever the reply was, so a failed removal is not sent again by this plan.
        m_placeholders[s->placeholder].removalSent = true;
    } else if (s->change == Change::Fill) {
        Placeholder &placeholder = m_placeholders[s->placeholder];
        // The token in the body decides, not @p failure. A reply without the expected one leaves
        // the gap open, so the adds that follow cannot be predicted.
        placeholder.given = Restore::addedToken(placeholder.kind, body);
        if (placeholder.given != placeholder.expected)
            m_misnumbered[int(placeholder.kind)] = true;
    }
}

// For a step left out of the run. The restore has to know that an add will bring no token, so that
// what refers to the object is judged accordingly; other steps need no record.
void Plan::skipped(int step)
{
    const Step *s = stepAt(step);
    if (s && s->change == Change::Add) {
        m_restore.skipped(s->fileIndex);
        // Its token stays free: the next add would take it.
        if (!s->expected.isEmpty())
            m_misnumbered[int(m_restore.configuration().objects.kindAt(s->fileIndex))] = true;
    }
}

} // namespace Kestrune
