/*
 * Fills and reads the data behind a PlanStep: make() builds a step in one go, the accessors read
 * its fields, and copies share one block through QSharedDataPointer.
 */
#include "planstep.h"
#include "planstep_p.h"

#include "secrets.h"

namespace Kestrune {

PlanStep PlanStepData::make(PlanStep::Action action, Kind kind, const QString &object,
                            const QMap<QString, QString> &parameters, const QString &why, const QString &url)
{
    PlanStep step;
    // The new step is the sole owner of its block, so data() detaches nothing and the writes below
    // land in the step returned.
    PlanStepData *d = step.d.data();
    d->action = action;
    d->kind = kind;
    d->object = object;
    d->parameters = parameters;
    // Shown to people and programs alike: a secret's value never.
    for (auto it = d->parameters.begin(); it != d->parameters.end(); ++it) {
        if (isSecretParameter(it.key()))
            *it = QLatin1String(SecretShown);
    }
    d->why = why;
    // The url is stored as given. Only the parameters are masked here, so the caller passes a text
    // already fit to show.
    d->url = url;
    return step;
}

PlanStep::PlanStep()
    : d(new PlanStepData)
{
}

PlanStep::PlanStep(const PlanStep &other) = default;
PlanStep::PlanStep(PlanStep &&other) noexcept = default;
PlanStep::~PlanStep() = default;
PlanStep &PlanStep::operator=(const PlanStep &other) = default;
PlanStep &PlanStep::operator=(PlanStep &&other) noexcept = default;

bool PlanStep::operator==(const PlanStep &other) const
{
    // Copies that share a block are equal without a look at the fields; separate blocks are
    // compared field by field.
    return d == other.d
        || (d->action == other.d->action && d->kind == other.d->kind && d->object == other.d->object
            && d->parameters == other.d->parameters && d->why == other.d->why && d->url == other.d->url);
}

PlanStep::Action PlanStep::action() const
{
    return d->action;
}

Kind PlanStep::kind() const
{
    return d->kind;
}

QString PlanStep::object() const
{
    return d->object;
}

QMap<QString, QString> PlanStep::parameters() const
{
    return d->parameters;
}

QString PlanStep::why() const
{
    return d->why;
}

QString PlanStep::url() const
{
    return d->url;
}

} // namespace Kestrune
