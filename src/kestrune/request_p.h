#ifndef KESTRUNE_REQUEST_P_H
#define KESTRUNE_REQUEST_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QString>

#include <memory>

#include "kestrune_global.h"
#include "objectkinds_p.h"
#include "paramcgi_p.h"
#include "plan_p.h"

namespace Kestrune {

/// One change a replay makes on a camera: what to do, not yet a URL. The URL is made
/// when the request is sent, from the camera address and credentials in force then.
struct Operation {
    Kind kind;
    /// For actions: the index of the event they are added to.
    int eventIndex = 0;
    /// The parameters in key order as UTF-8: key, NUL, value, NUL, and so on. A replay
    /// queues one per object of a file, and packed they take a tenth of a map's memory.
    /// Nothing loaded holds a NUL: XML cannot carry one.
    QByteArray parameters;

    static QByteArray pack(const strMap &parameters);
    /// For a faithful restore, an apply or a reset: the plan it belongs to and its step in
    /// it; the request is then made from the tokens the camera gave the objects before it.
    std::shared_ptr<Plan> plan;
    int step = -1;
};

namespace Request {

/// The CGI path and query of the add or update request for one object of @p kind.
QString changeQuery(Kind kind, const strMap &parameters, int eventIndex = 0);

/// The same for a queued operation.
QString changeQuery(const Operation &operation);

} // namespace Request
} // namespace Kestrune

#endif // KESTRUNE_REQUEST_P_H
