#ifndef KESTRUNE_RESTORE_P_H
#define KESTRUNE_RESTORE_P_H

// Not API: may change in any release.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include "cameraobjects_p.h"

namespace Kestrune {

/**
 * A faithful restore of one configuration, as it goes: the change request of each object
 * is made only when it is sent, from the tokens the camera gave the objects added before.
 *
 * Image sources are updated under their own token; every other object is added, and the
 * camera's reply ("M3 OK") tells the token it got. An action is added to the event it was
 * captured from, as that event now stands, and a reference is rewritten to the token its
 * target got. An object whose event or referred object could not be added is not sent.
 */
class Restore
{
public:
    explicit Restore(CameraConfiguration configuration);

    const CameraConfiguration &configuration() const { return m_configuration; }

    /**
     * The CGI path and query of object @p index's request, or an empty string, with the
     * reason in @p why, when it depends on an object that was not added. Tokens not yet
     * known (before the objects they belong to are added) are shown as "{T4}": the token
     * the camera will give the object captured as T4.
     */
    QString query(int index, QString *why = nullptr) const;
    /// The query as it stands now, for showing: what is not known, or could not be added,
    /// is shown in braces.
    QString shownQuery(int index) const;
    /// The parameters of object @p index's request as shownQuery() shows them: a reference
    /// by where its target stands now, in braces while it is not known.
    strMap shownParameters(int index) const;

    /// Records the reply to object @p index's request: an add reply names the new token.
    /// @p failure is the reason the request counts as failed, or empty.
    void replied(int index, const QByteArray &body, const QString &failure);
    /// Records that object @p index was not sent, so nothing that depends on it is.
    void skipped(int index);

    /// The token the camera gave the object captured as @p index, or empty.
    QString newToken(int index) const { return m_newTokens.value(index); }

    /// Records that object @p index already stands on the camera as @p token: what refers
    /// to it, or belongs to it, goes there, and it is not added.
    void existing(int index, const QString &token);
    /// Where the object of @p kind captured as @p token stands now, as in query(); with
    /// @p strict, empty (with the reason in @p why) when it could not be added, otherwise
    /// shown in braces then.
    QString reference(Kind kind, const QString &token, bool strict, QString *why = nullptr) const;

    /// The token in an add reply for @p kind ("M3 OK" gives "M3"), or empty.
    static QString addedToken(Kind kind, const QByteArray &body);

private:
    // Where the object of @p kind captured as @p token now stands: its new token, "{token}"
    // while it is not yet added, or empty with @p why when it could not be added.
    QString targetToken(Kind kind, const QString &token, QString *why) const;
    // The query; with @p strict, empty when an object it depends on was not added.
    QString render(int index, bool strict, QString *why) const;
    // Warns about each possible reference to object @p index, now at @p token, if moved.
    void renumbered(int index, const QString &token) const;

    CameraConfiguration m_configuration;
    QVector<PossibleReference> m_possibleReferences;
    QHash<int, QString> m_newTokens;
    QHash<int, bool> m_done; // true once sent or skipped
    QHash<int, bool> m_unnamed; // added, but the reply named no token
};

} // namespace Kestrune

#endif // KESTRUNE_RESTORE_P_H
