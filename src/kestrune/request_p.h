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

/// One change a replay makes on a camera: a step of a plan, not yet a URL. The URL is
/// made when the request is sent, from the camera address and credentials in force then,
/// and from the tokens the camera gave the objects added before it.
struct Operation {
    std::shared_ptr<Plan> plan;
    int step = -1;

    /// The parameters in key order as UTF-8: key, NUL, value, NUL, and so on. A replay
    /// plans one per object of a file, and packed they take a tenth of a map's memory.
    /// Nothing loaded holds a NUL: XML cannot carry one.
    static QByteArray pack(const strMap &parameters);
};

namespace Request {

/// The CGI path and query of the add or update request for one object of @p kind.
QString changeQuery(Kind kind, const strMap &parameters, int eventIndex = 0);

/// The same for parameters packed as Operation::pack() does.
QString changeQuery(Kind kind, const QByteArray &packed, int eventIndex);

} // namespace Request
} // namespace Kestrune

#endif // KESTRUNE_REQUEST_P_H
