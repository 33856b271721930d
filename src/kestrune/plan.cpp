#include "plan_p.h"

#include "paramcgi_p.h"
#include "planstep_p.h"
#include "request_p.h"

namespace Kestrune {

namespace {

// The kind of the object at @p path on the camera ("Event.E2.Actions.A0").
Kind kindOfPath(const QString &path)
{
    if (path.contains(QLatin1String(".Actions.")))
        return Kind::Action;
    for (const ObjectKind &kind : ObjectKinds) {
        if (path.startsWith(QLatin1String(kind.captureGroup) + QLatin1Char('.')))
            return kind.kind;
    }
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

} // namespace

Plan::Plan(CameraConfiguration configuration)
    : m_restore(std::move(configuration))
{
}

Plan Plan::restore(const CameraConfiguration &configuration)
{
    Plan plan(configuration);
    plan.m_stopsAtFailure = false;
    const QVector<CameraObject> &objects = plan.m_restore.configuration().objects;
    for (const Kind kind : ReplayOrder) {
        for (int i = 0; i < objects.size(); ++i) {
            const CameraObject &object = objects.at(i);
            if (object.kind != kind)
                continue;
            // An image source cannot be added: its settings are updated under its own token;
            // one without parameters has nothing to update.
            if (object.isFixed()) {
                if (!object.parameters.isEmpty())
                    plan.m_steps.append({Change::Update, i, object.path(), object.parameters.keys(), QString()});
            } else {
                plan.m_steps.append({Change::Add, i, QString(), {}, QString()});
            }
        }
    }
    return plan;
}

Plan Plan::reset(const CameraConfiguration &camera)
{
    // An event's actions go with it; image sources stay.
    QStringList paths;
    for (const Kind kind : {Kind::Motion, Kind::EventServer, Kind::Event}) {
        for (const CameraObject &object : camera.objects) {
            // The settings of the group itself stay, as image sources do.
            if (object.kind == kind && !object.groupSettings)
                paths.append(object.path());
        }
    }
    return removal(paths);
}

Plan Plan::removal(const QStringList &paths)
{
    Plan plan{CameraConfiguration()};
    plan.m_stopsAtFailure = false;
    for (const QString &path : paths)
        plan.m_steps.append({Change::Remove, -1, path, {}, QString()});
    return plan;
}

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

Plan::Action Plan::action(int step) const
{
    const Step *s = stepAt(step);
    if (!s)
        return m_literalKinds.at(step - m_steps.size()) == Kind::Image ? Action::Update : Action::Add;
    switch (s->change) {
    case Change::Add:
        return Action::Add;
    case Change::Remove:
        return Action::Remove;
    case Change::Update:
    case Change::Retarget:
        break;
    }
    return Action::Update;
}

Kind Plan::addedKind(int step) const
{
    const Step *s = stepAt(step);
    return s ? m_restore.configuration().objects.at(s->fileIndex).kind : m_literalKinds.at(step - m_steps.size());
}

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

QString Plan::query(int step, QString *why) const
{
    return render(step, true, why);
}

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
        const QList<QByteArray> fields = m_literals.at(literal).split('\0');
        strMap parameters;
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
            parameters.insert(QString::fromUtf8(fields.at(i)), QString::fromUtf8(fields.at(i + 1)));
        return PlanStepData::make(shown, m_literalKinds.at(literal), QString(), parameters, QString(), url);
    }
    const QVector<CameraObject> &objects = m_restore.configuration().objects;
    switch (step->change) {
    case Change::Add: {
        const CameraObject &object = objects.at(step->fileIndex);
        return PlanStepData::make(shown, object.kind, object.token.isEmpty() ? QString() : object.path(),
                                  m_restore.shownParameters(step->fileIndex), step->reason, url);
    }
    case Change::Remove:
        return PlanStepData::make(shown, kindOfPath(step->cameraPath), step->cameraPath, {}, step->reason, url);
    case Change::Retarget: {
        const CameraObject &target = objects.at(step->fileIndex);
        const strMap parameters {{step->keys.constFirst(), m_restore.reference(target.kind, target.token, false)}};
        return PlanStepData::make(shown, kindOfPath(step->cameraPath), step->cameraPath, parameters, step->reason, url);
    }
    case Change::Update:
        break;
    }
    const strMap all = m_restore.shownParameters(step->fileIndex);
    strMap parameters;
    for (const QString &key : step->keys)
        parameters.insert(key, all.value(key));
    return PlanStepData::make(shown, objects.at(step->fileIndex).kind, step->cameraPath, parameters, step->reason, url);
}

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
        const QString text = m_restore.reference(*reference, value, strict, why);
        if (text.isEmpty())
            return QString();
        query.setToken(key, text);
    }
    return query.text();
}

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
        // A removal or a reference sends a path and a token only.
        if (step.change == Change::Remove || step.change == Change::Retarget)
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
        while (start < packed.size()) {
            const qsizetype keyEnd = packed.indexOf('\0', start);
            const qsizetype valueEnd = packed.indexOf('\0', keyEnd + 1);
            if (keyEnd < 0 || valueEnd < 0)
                break;
            if (refused(shown, QString::fromUtf8(packed.constData() + start, keyEnd - start),
                        QString::fromUtf8(packed.constData() + keyEnd + 1, valueEnd - keyEnd - 1)))
                return int(m_steps.size() + literal);
            start = valueEnd + 1;
        }
    }
    return -1;
}

void Plan::replied(int step, const QByteArray &body, const QString &failure)
{
    const Step *s = stepAt(step);
    if (s && s->change == Change::Add)
        m_restore.replied(s->fileIndex, body, failure);
}

void Plan::skipped(int step)
{
    const Step *s = stepAt(step);
    if (s && s->change == Change::Add)
        m_restore.skipped(s->fileIndex);
}

} // namespace Kestrune
