/*
 * Empties a camera one group at a time: it lists a group, makes a plan that removes each object
 * found, and sends that plan before it lists the next. next() picks between the two, sending while
 * the plan has a step left and listing otherwise. m_group is the position in ObjectKinds, while
 * m_seen and m_listed describe the current group alone.
 */
#include "camera.h"
#include "jobs_p.h"

#include "reply_p.h"

namespace Kestrune {

void ResetJobPrivate::next()
{
    // Between groups: the next group's listing; within one: its plan's next removal.
    if (m_sender.m_plan && m_sender.sendNext())
        return;
    m_sender.m_plan.reset();
    listNextGroup();
}

void ResetJobPrivate::listNextGroup()
{
    // Kinds without a removeGroup are passed over; running off the end finishes the job.
    do {
        ++m_group;
    } while (m_group < KindCount && !ObjectKinds[m_group].removeGroup);
    if (m_group >= KindCount) {
        finishJob();
        return;
    }
    if (m_total == 0)
        m_total = 3;
    const ObjectKind &kind = ObjectKinds[m_group];
    const QString group = QLatin1String(kind.removeGroup);
    const QStringList path = group.split(QLatin1Char('.'));
    m_seen.clear();
    m_listed.clear();
    send(ParamCgi::listQuery(group), [this, group](CgiExchange *exchange) {
        const ParamCgi::Verdict verdict = exchange->verdict();
        // Cancellation is tested before the verdict, so a cancelled listing is not reported as a
        // failure.
        if (m_cancelled) {
            finishJob();
            return;
        }
        if (verdict.error != Job::Error::NoError) {
            // A failed listing removes nothing of its group.
            failedAndAdvance(m_target.shownUrl(ParamCgi::listQuery(group)), verdict);
            return;
        }
        // The group's removals, in the order listed.
        m_sender.m_plan = std::make_shared<Plan>(Plan::removal(m_listed));
        m_sender.m_next = 0;
        if (progress(m_sender.m_plan->size()))
            step();
    }, [this, path, group](const QString &line) {
        QString name;
        QString value;
        if (!Reply::splitLine(line, &name, &value))
            return;
        const QString token = Reply::objectToken(name.split(QLatin1Char('.')), path);
        // An object has a line for each parameter: with group "Motion", "root.Motion.M3.Name" and
        // "root.Motion.M3.Left" give one entry, "Motion.M3".
        if (!token.isEmpty() && !m_seen.contains(token)) {
            m_seen.insert(token);
            m_listed.append(group + QLatin1Char('.') + token);
        }
    });
}

ResetJob::ResetJob(JobPrivate *dd, QObject *parent)
    : Job(dd, parent)
{
}

ResetJob::~ResetJob() = default;

QStringList ResetJob::removed() const
{
    return d_func()->m_sender.m_removed;
}

} // namespace Kestrune
