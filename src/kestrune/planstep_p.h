/*
 * Declares the data that copies of a PlanStep share and the function that fills it; QSharedData
 * supplies the count of owners that QSharedDataPointer needs.
 */
#ifndef KESTRUNE_PLANSTEP_P_H
#define KESTRUNE_PLANSTEP_P_H

// Not API: may change in any release.

#include <QSharedData>

#include "planstep.h"

namespace Kestrune {

class PlanStepData : public QSharedData
{
public:
    static PlanStep make(PlanStep::Action action, Kind kind, const QString &object, const QMap<QString, QString> &parameters,
                         const QString &why, const QString &url);

    // A default-constructed PlanStep reports these values.
    PlanStep::Action action = PlanStep::Action::Update;
    Kind kind = Kind::Image;
    QString object;
    QMap<QString, QString> parameters;
    QString why;
    QString url;
};

} // namespace Kestrune

#endif // KESTRUNE_PLANSTEP_P_H
