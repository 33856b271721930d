#ifndef KESTRUNE_CAMERASIM_FAULTS_H
#define KESTRUNE_CAMERASIM_FAULTS_H

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

// A way for the camera to misbehave on the requests that a pattern matches.
struct Fault
{
    enum class Kind {
        Status, Error, Delay, Hang, Close, HalfClose, Garbage, Html, Huge,
        ApplyClose, Trickle, Endless, Length, Redirect, Empty, Stale, Expire, Unsized, Held, Refuse,
    };

    QString match;        // as written: a substring, or "re:" and a regular expression
    QString mode;         // as written, with any "*N"
    Kind kind = Kind::Error;
    qint64 argument = 0;  // status code, milliseconds or bytes
    QByteArray location;  // where a redirect points: "HOST:PORT"
    int remaining = -1;   // requests left to spoil; -1 for all of them
    bool isRegex = false;
    QRegularExpression regex;

    bool matches(const QByteArray &target) const;

    // MATCH and MODE as in the state file.
    static std::optional<Fault> parse(const QString &match, const QString &mode, QString *error);
    // "PATTERN=MODE" as on the command line; modes hold no "=", patterns may.
    static std::optional<Fault> parseOption(const QString &option, QString *error);
};

class FaultList
{
public:
    void append(const Fault &fault) { m_faults.append(fault); }
    bool isEmpty() const { return m_faults.isEmpty(); }
    const QList<Fault> &faults() const { return m_faults; }

    // The first fault that matches the raw path and query and has requests
    // left, used up by one. An expire fault only takes requests that carry
    // Digest credentials.
    std::optional<Fault> take(const QByteArray &target, bool carriesDigest = false);

private:
    QList<Fault> m_faults;
};

#endif // KESTRUNE_CAMERASIM_FAULTS_H
