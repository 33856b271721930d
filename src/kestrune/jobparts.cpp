#include "jobparts_p.h"

#include "configuration_p.h"
#include "kestrunelogging_p.h"
#include "secrets.h"

namespace Kestrune {

bool GroupCapture::listNext()
{
    const QVector<Kind> kinds = GroupListing::listedKinds();
    if (m_index == 0 && m_job->m_total == 0)
        m_job->m_total = kinds.size() + (m_limits ? 1 : 0);
    if (m_index == kinds.size() && m_limits) {
        m_pendingLines.clear();
        m_job->m_sendsLast = m_job->endsWithCapture();
        m_job->send(ParamCgi::listQuery(GroupListing::limitsGroup()), [this](CgiExchange *exchange) {
            listed(exchange->verdict());
        }, [this](const QString &line) {
            // Only the few limits are kept of what may be a long listing.
            if (line.contains(QLatin1String(".MaxNbrOf")))
                m_pendingLines.append(line);
        });
        return true;
    }
    if (m_index >= kinds.size())
        return false;
    const Kind kind = kinds.at(m_index);
    m_pendingLines.clear();
    m_job->m_sendsLast = !m_limits && m_index == kinds.size() - 1 && m_job->endsWithCapture();
    m_job->send(ParamCgi::listQuery(GroupListing::groupOf(kind)), [this](CgiExchange *exchange) {
        listed(exchange->verdict());
    }, [this, kind](const QString &line) {
        m_pendingLines.append(line);
        if (m_pendingLines.size() >= GroupListing::ParseBatch) {
            GroupListing::parse(kind, m_pendingLines, &m_capturing);
            m_pendingLines.clear();
        }
    });
    return true;
}

void GroupCapture::listed(const ParamCgi::Verdict &verdict)
{
    const QVector<Kind> kinds = GroupListing::listedKinds();
    const bool limits = m_index >= kinds.size();
    const Kind kind = limits ? Kind::Image : kinds.at(m_index);
    const QString group = limits ? GroupListing::limitsGroup() : GroupListing::groupOf(kind);
    // A list request aborted by cancel() is no failure of the camera's.
    if (verdict.error != Job::Error::NoError && !m_job->m_cancelled) {
        // The capture is of no use once a group is missing.
        if (m_job->noteFailure(m_job->m_target.shownUrl(ParamCgi::listQuery(group)), verdict))
            m_job->finishJob();
        return;
    }
    if (m_job->m_cancelled) {
        m_job->finishJob();
        return;
    }
    if (limits)
        GroupListing::parseLimits(m_pendingLines, &m_capturing);
    else
        GroupListing::parse(kind, m_pendingLines, &m_capturing);
    m_pendingLines.clear();
    ++m_index;
    if (m_job->progress())
        m_job->step();
}

Configuration GroupCapture::take()
{
    m_capturing.sortObjects();
    GroupListing::linkReferences(&m_capturing);
    const Configuration camera = ConfigurationData::make(std::move(m_capturing));
    m_capturing = CameraConfiguration();
    return camera;
}

bool ChangeSender::refused()
{
    return refusedForCharset() || refuseUnknownSecrets();
}

bool ChangeSender::refusedForCharset()
{
    QString why;
    const int step = m_plan->unencodable(m_job->m_target.login->charset, &why);
    if (step < 0)
        return false;
    // Nothing of the plan goes: a name changed on the way would make a second object.
    if (m_job->noteFailure(m_job->m_target.shownUrl(m_plan->shownQuery(step)),
                           {Job::Error::NotSent, QLatin1String("not sent: ") + why}))
        m_job->finishJob();
    return true;
}

bool ChangeSender::refuseUnknownSecrets()
{
    if (m_job->m_addsWithoutSecrets)
        return false;
    QStringList unknown;
    for (int i = 0; i < m_plan->size(); ++i)
        unknown += m_plan->unknownSecrets(i);
    if (unknown.isEmpty())
        return false;
    m_job->m_error = Job::Error::SecretUnknown;
    m_job->m_refusal = QStringLiteral("secret unknown: nothing sent, as %1 would be added without %2")
                           .arg(unknown.size() == 1 ? QStringLiteral("an object") : QStringLiteral("objects"),
                                unknown.join(QLatin1String(", ")));
    qCDebug(lcKestrune) << "Not sent:" << m_job->m_refusal;
    m_job->finishJob();
    return true;
}

bool ChangeSender::sendNext()
{
    // A placeholder the camera's numbering made pointless is passed over, and no longer
    // counts in the job's amount.
    while (m_next < m_plan->size() && !m_plan->isNeeded(m_next)) {
        ++m_next;
        --m_job->m_total;
    }
    if (m_next >= m_plan->size())
        return false;
    // A placeholder goes before the next add of its kind once the filling stopped.
    const int early = m_plan->removalBefore(m_next);
    const int item = early >= 0 ? early : m_next++;
    QString why;
    QString query = m_plan->query(item, &why);
    // Learned since the plan was checked: a name the camera's charset cannot hold is not
    // sent. (The exchange writes the query in the camera's charset itself.)
    if (QString inCharset = query; !query.isEmpty() && !ParamCgi::recoded(&inCharset, m_job->m_target.login->charset, &why))
        query.clear();
    if (query.isEmpty()) {
        // What depends on an object that was not added goes nowhere else.
        m_plan->skipped(item);
        ++m_job->m_processed;
        if (!m_job->noteFailure(maskSecrets(m_job->m_target.shownUrl(m_plan->shownQuery(item))),
                                {Job::Error::NotSent, QLatin1String("not sent: ") + why})
            || !m_job->progress())
            return true;
        // An apply stops at its first failure: what follows may depend on it.
        if (m_plan->stopsAtFailure())
            m_job->finishJob();
        else
            m_job->step();
        return true;
    }
    m_job->send(query, [this, item](CgiExchange *exchange) { changeDone(exchange, item); });
    return true;
}

void ChangeSender::changeDone(CgiExchange *exchange, int item)
{
    Job *job = m_job->q_ptr;
    const ParamCgi::Verdict verdict = exchange->verdict();
    const QByteArray body = exchange->body();
    m_plan->replied(item, body, verdict.text);
    const QString url = ParamCgi::safeUrl(exchange->url());
    if (m_plan->takeRetry(item)) {
        // Refused while placeholders took the room: sent again once they are gone.
        qCDebug(lcKestrune) << "Add refused while placeholders take the room, sent again after them:" << url << verdict.text;
        m_job->m_sent.append(url);
        ++m_job->m_total;
        m_next = item;
        const QPointer<Job> alive(job);
        Q_EMIT job->requestSent(url);
        if (alive)
            m_job->advance(true);
        return;
    }
    m_job->m_sent.append(url);
    const QPointer<Job> alive(job);
    Q_EMIT job->requestSent(url);
    if (!alive)
        return;
    bool goOn = true;
    if (verdict.error == Job::Error::CameraRefused && m_plan->addsPlaceholder(item)) {
        // A placeholder the camera has no room for only ends the filling of its kind.
        qCDebug(lcKestrune) << "Placeholder refused:" << url << verdict.text;
    } else if (verdict.error != Job::Error::NoError) {
        if (!m_job->noteFailure(url, verdict))
            return;
        goOn = !JobPrivate::isCameraProblem(verdict.error) && !m_plan->stopsAtFailure();
    } else if (!m_plan->removed(item).isEmpty())
        m_removed.append(m_plan->removed(item));
    m_job->advance(goOn);
}

} // namespace Kestrune
