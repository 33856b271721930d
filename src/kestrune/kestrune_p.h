#ifndef KESTRUNE_KESTRUNE_P_H
#define KESTRUNE_KESTRUNE_P_H

// Not API: may change in any release.

#include <QQueue>

#include "config.h"
#include "httprequesthandler.h"
#include "kestrune.h"
#include "request_p.h"

namespace Kestrune {

class KestrunePrivate
{
public:
    KestrunePrivate(Kestrune *controller, QNetworkAccessManager *networkAccessManager);

    /// Queues one change request per object of @p config, in replay order.
    void enqueue(const Config &config);

    Kestrune *const q_ptr;
    // What a replay still has to do; the URLs are made when each is sent.
    QQueue<Operation> m_requestQueue;
    QNetworkAccessManager *const m_networkAccessManager;
    // The current document: of the last capture or load that succeeded.
    Config m_config;
    // The camera access object, which keeps the address and credentials in force.
    HTTPRequestHandler m_requestHandler;
    bool m_initialised = false;

private:
    Q_DECLARE_PUBLIC(Kestrune)
};

} // namespace Kestrune

#endif // KESTRUNE_KESTRUNE_P_H
