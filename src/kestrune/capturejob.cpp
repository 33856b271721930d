/*
 * Captures a camera's settings in two ways and hands the result out through CaptureJob. One path
 * leaves the listing to m_capture and takes its result; the other builds the first format itself,
 * kind by kind: a count request yields the listings of a kind, then one request per listing yields
 * its objects. next() chooses the following request from m_kind and m_listing, and replies collect
 * in m_capturing until the last kind is passed.
 */
#include "camera.h"
#include "jobs_p.h"

#include "configuration_p.h"
#include "reply_p.h"

namespace Kestrune {

void CaptureJobPrivate::next()
{
    // While listNext() returns true the job stays open; the capture is taken only once it returns
    // false.
    if (m_capture.listNext())
        return;
    m_camera = m_capture.take();
    finishJob();
}

void FirstCaptureJobPrivate::next()
{
    // With three listings, m_listing values 0 to 2 each request one, and 3 moves on to the next
    // kind; a kind without listings is passed at once.
    if (m_listing < m_listings.size())
        listObject();
    else
        countNext();
}

void FirstCaptureJobPrivate::countNext()
{
    if (m_total == 0)
        m_total = KindCount;
    if (++m_kind >= KindCount) {
        // No tokens to sort by: each kind in the order its listings came.
        m_camera = ConfigurationData::make(std::move(m_capturing), Configuration::FileFormat::First);
        m_capturing = CameraConfiguration();
        finishJob();
        return;
    }
    const QString group = QLatin1String(ObjectKinds[m_kind].captureGroup);
    const QString count = HTTPRequestHandlerPrivate::countGroup(group);
    // Cleared together with the index, so that after a failed count next() finds 0 < 0 false and
    // goes on, instead of listing the previous kind's objects again.
    m_listings.clear();
    m_listing = 0;
    // Read whole, as the controller reads it: a count of more than the reply bound fails.
    send(ParamCgi::listQuery(count), [this, group, count](CgiExchange *exchange) {
        const ParamCgi::Verdict verdict = exchange->verdict();
        if (m_cancelled) {
            finishJob();
            return;
        }
        // A failed count leaves its kind out; the capture goes on, as the controller's does.
        if (verdict.error != Job::Error::NoError) {
            failedAndAdvance(m_target.shownUrl(ParamCgi::listQuery(count)), verdict);
            return;
        }
        m_listings = HTTPRequestHandlerPrivate::objectListings(group, Reply::lines(exchange->body()));
        if (progress(m_listings.size()))
            step();
    });
}

void FirstCaptureJobPrivate::listObject()
{
    const ObjectKind &kind = ObjectKinds[m_kind];
    // The index moves before the reply arrives, so a failed listing is passed over, not repeated.
    // The lambda keeps its own copy of the listing.
    const HTTPRequestHandlerPrivate::ObjectListing listing = m_listings.at(m_listing++);
    send(ParamCgi::listQuery(listing.group), [this, &kind, listing](CgiExchange *exchange) {
        ParamCgi::Verdict verdict = exchange->verdict();
        if (m_cancelled) {
            finishJob();
            return;
        }
        const QString shown = m_target.shownUrl(ParamCgi::listQuery(listing.group));
        QStringList lines;
        if (verdict.error == Job::Error::NoError) {
            lines = Reply::lines(exchange->body());
            // The count listed the object: a listing without a single parameter would lose it.
            const QString empty = HTTPRequestHandlerPrivate::emptyListingFailure(listing.group, lines);
            // The error code hangs on the wording: text that starts with "camera refused" gives
            // CameraRefused, anything else UnexpectedAnswer.
            if (!empty.isEmpty())
                verdict = {empty.startsWith(QLatin1String("camera refused")) ? Job::Error::CameraRefused
                                                                             : Job::Error::UnexpectedAnswer,
                           empty};
        }
        if (verdict.error != Job::Error::NoError) {
            failedAndAdvance(shown, verdict);
            return;
        }
        for (HTTPRequestHandlerPrivate::ListedObject &listed : HTTPRequestHandlerPrivate::listedObjects(
                 QLatin1String(kind.captureGroup), listing, lines)) {
            // One listing can yield several objects; a bad one is noted and skipped while the
            // others are kept. When noteFailure() returns false, nothing more is done here, not
            // even advance().
            if (!listed.failure.isEmpty()) {
                if (!noteFailure(shown, {Job::Error::UnexpectedAnswer, listed.failure}))
                    return;
                continue;
            }
            CameraObject object;
            object.kind = kind.kind;
            object.parameters = std::move(listed.parameters);
            m_capturing.objects.append(std::move(object));
        }
        advance(true);
    });
}

CaptureJob::CaptureJob(JobPrivate *dd, QObject *parent)
    : Job(dd, parent)
{
}

CaptureJob::~CaptureJob() = default;

Configuration CaptureJob::configuration() const
{
    Q_D(const CaptureJob);
    // m_camera may already be filled when the job ends with an error, so callers then get an empty
    // Configuration instead.
    return isFinished() && error() == Error::NoError ? d->m_camera : Configuration();
}

void CaptureJob::setReadsLimits(bool reads)
{
    Q_D(CaptureJob);
    // Ignored once the job runs or has finished, so one capture never mixes two settings.
    if (!isRunning() && !isFinished())
        d->m_capture.m_limits = reads;
}

} // namespace Kestrune
