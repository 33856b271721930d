#ifndef KESTRUNE_PLANSTEP_H
#define KESTRUNE_PLANSTEP_H

#include <QMap>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

#include "kestrune_global.h"
#include "kestrunetypes.h"

namespace Kestrune {

class PlanStepData;

/**
 * One request of a plan (PlanJob::steps(), Kestrune::pendingSteps()), as what it does:
 * update, add or remove one object, with the parameters it sets and why it is needed.
 * url() gives the request's text for people; a program reads the rest. A value: copies
 * are cheap and independent.
 */
class KESTRUNE_EXPORT PlanStep
{
    Q_GADGET
    Q_PROPERTY(Action action READ action)
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(QString object READ object)
    Q_PROPERTY(QString why READ why)
    Q_PROPERTY(QString url READ url)

public:
    enum class Action { Update, Add, Remove };
    Q_ENUM(Action)

    /// An update of nothing: what a plan holds no step for.
    PlanStep();
    PlanStep(const PlanStep &other);
    PlanStep(PlanStep &&other) noexcept;
    ~PlanStep();
    PlanStep &operator=(const PlanStep &other);
    PlanStep &operator=(PlanStep &&other) noexcept;
    bool operator==(const PlanStep &other) const;
    bool operator!=(const PlanStep &other) const { return !(*this == other); }

    Action action() const;
    /// The kind of the object it changes.
    Kind kind() const;
    /**
     * The object it changes, by its dotted path: on the camera for an update or a removal
     * ("Motion.M3"); for an add, where the configuration had it ("Motion.M3" of the file,
     * the camera picks the new token), empty for a configuration of the first format,
     * which has no tokens.
     */
    QString object() const;
    /// What it sets, by path inside the object ("Name", "Area.Left"); empty for a removal.
    /// A reference to an object the camera is yet to add stands in braces ("{T4}"); a
    /// secret's value as "****", as in url().
    QMap<QString, QString> parameters() const;
    /// Why it is needed beyond a plain difference ("the camera cannot add parameter ... to an
    /// existing motion window"), or empty. The add and the removal of a placeholder, which
    /// keeps the camera's numbering on the file's tokens, start with "placeholder: ".
    QString why() const;
    /// The request as a URL for people, without credentials, a token the camera is yet to
    /// give in braces ("{T4}"): what PlanJob::requests() lists.
    QString url() const;

private:
    friend class PlanStepData;
    QSharedDataPointer<PlanStepData> d;
};

} // namespace Kestrune

Q_DECLARE_METATYPE(Kestrune::PlanStep)

#endif // KESTRUNE_PLANSTEP_H
