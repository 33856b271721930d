#ifndef KESTRUNE_CAMERASIM_CAMERAPARAMETERS_H
#define KESTRUNE_CAMERASIM_CAMERAPARAMETERS_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <map>
#include <set>

// One "name=value" item of a query string, both raw and percent-decoded.
struct QueryItem
{
    QByteArray rawName;
    QByteArray rawValue;
    QString name;
    QString value;
};

// The camera's parameters and the parameter CGI's actions on them.
//
// Parameters keep the order they were created in. Every request of a replay
// touches one object among thousands, so lookups go through indexes instead
// of scans: by name, by every dotted prefix of a name, and the indices in use
// per object kind ("Motion.M" -> 0, 1, 3) for finding the lowest free one.
class CameraParameters
{
public:
    struct Parameter
    {
        QString name;
        QString value;
        bool operator==(const Parameter &other) const { return name == other.name && value == other.value; }
    };

    struct Reply
    {
        QByteArray body;
        bool changed = false;
    };

    // What the camera's replies are written in and its queries read in.
    enum class Charset { Utf8, Latin1 };

    // Splits at "&", each item at its first "=", and percent-decodes in the charset.
    // A "+" stays a "+".
    static QList<QueryItem> parseQuery(const QByteArray &rawQuery, Charset charset = Charset::Utf8);
    static QString percentDecode(const QByteArray &raw, Charset charset = Charset::Utf8);
    // "utf-8" or "iso-8859-1" (case does not matter), as --charset takes it.
    static bool parseCharset(const QString &text, Charset *charset);
    static bool hasLineBreak(const QString &text);
    // Non-empty components separated by single dots.
    static bool isValidName(const QString &name);

    // A camera fresh from the factory.
    static QList<Parameter> bareCamera();

    void setNamePrefix(const QString &prefix) { m_namePrefix = prefix; }
    QString namePrefix() const { return m_namePrefix; }
    void setCrlf(bool crlf) { m_lineEnd = crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n"); }
    QByteArray lineEnd() const { return m_lineEnd; }
    void setCharset(Charset charset) { m_charset = charset; }
    Charset charset() const { return m_charset; }
    // The Content-Type of every reply of the parameter CGI.
    QByteArray contentType() const;
    // A setting error names the parameter as the camera knows it, "root." first, not as
    // the client wrote it.
    void setRootInErrors(bool root) { m_rootInErrors = root; }
    // Without it, the last line of a reply has no line break.
    void setFinalLineBreak(bool lineBreak) { m_finalLineBreak = lineBreak; }
    // As a real camera lists a write-only password: a set one as @p mask ("******"), an
    // unset one as empty; an empty mask lists them as they are. Stored values stay as set.
    void setPasswordMask(const QString &mask) { m_passwordMask = mask; }
    // Whether the last component of a dotted name is "Password", in any letter case.
    static bool isPassword(const QString &name);
    // One "# Error: Error setting 'NAME' to 'VALUE'!" line for each parameter the request
    // sets, as a camera that refuses them all answers.
    QByteArray refusal(const QByteArray &rawQuery) const;
    // How an add picks the new object's index: "lowest" free (the default), "next" (one
    // above the highest ever held or given, a counter that never goes back), or
    // "shuffled:SEED" (free indices in an order fixed by SEED). False for another text.
    bool setNumbering(const QString &mode);

    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool contains(const QString &name) const { return m_byName.contains(name); }
    QString value(const QString &name) const;
    // Changes an existing parameter in place, or appends a new one.
    void set(const QString &name, const QString &value);
    // True when some parameter lies below the dotted path.
    bool hasObject(const QString &path) const { return m_byPrefix.contains(path); }
    // Removes every parameter below the dotted path; returns how many.
    qsizetype removeObject(const QString &path);
    void clear();

    QList<Parameter> parameters() const;
    void setParameters(const QList<Parameter> &parameters);
    // The parameters that are the group or lie below it, in state order.
    // A "*" component matches exactly one component; an empty group matches all.
    QList<Parameter> list(const QString &group) const;

    // Answers one request of the parameter CGI, given its raw query string.
    Reply handle(const QByteArray &rawQuery);
    // The answer as the camera writes it, the last line break left out without one.
    QByteArray finished(QByteArray body) const;

    // The most objects an add of TEMPLATE may leave ("motion" -> 10); an add beyond is
    // refused. Listed as read-only Properties.* parameters (see properties()).
    void setMaxObjects(const QString &templateName, int most);
    // Read-only parameters listed after the state's own, never saved with it: what the
    // camera says of itself (Properties.*). Changes to them are refused.
    void setProperties(const QList<Parameter> &properties);
    QList<Parameter> properties() const { return m_properties; }
    // The name under which the maximum of TEMPLATE is listed, or empty for no such template.
    static QString maxObjectsProperty(const QString &templateName);

private:
    Reply handleList(const QList<QueryItem> &items);
    Reply handleAdd(const QList<QueryItem> &items);
    Reply handleRemove(const QList<QueryItem> &items);
    Reply handleUpdate(const QList<QueryItem> &items);

    QString withoutPrefix(const QString &name) const;
    // Text in the camera's charset; a character it cannot hold becomes "?".
    QByteArray encode(const QString &text) const;
    // TEXT and the line end, with any CR or LF in it shown as %0D or %0A.
    QByteArray line(const QString &text) const;
    QByteArray failed(const QString &reason) const { return line(QStringLiteral("# Request failed: ") + reason); }
    QByteArray settingError(const QString &name, const QString &value) const;

    // Indices in use as runs of consecutive ones, first -> last, so that the
    // lowest free index is found without counting up through the used ones.
    class UsedIndices
    {
    public:
        bool isEmpty() const { return m_runs.empty(); }
        qint64 lowestFree() const;
        // The lowest free index at or above @p from.
        qint64 freeFrom(qint64 from) const;
        qint64 highest() const { return m_runs.empty() ? -1 : m_runs.crbegin()->second; }
        void insert(qint64 index);
        void remove(qint64 index);
        qint64 count() const;

    private:
        std::map<qint64, qint64> m_runs; // never touching: a gap between any two
    };
    // Called when an object path such as "Motion.M3" starts or stops having
    // parameters below it.
    void objectAppeared(const QString &path);
    void objectVanished(const QString &path);

    // How many objects "Motion.M" names now; of every event's "Event.E<i>.Actions.A" with
    // OFEVERYEVENT.
    qint64 objectCount(const QString &kindPath, bool ofEveryEvent) const;

    std::map<quint64, Parameter> m_entries; // by creation sequence number
    QHash<QString, quint64> m_byName;
    QHash<QString, std::set<quint64>> m_byPrefix; // never holds an empty set
    QHash<QString, UsedIndices> m_usedIndices; // by path without the index; never empty
    quint64 m_nextSequence = 0;

    QHash<QString, int> m_maxObjects; // by template name
    QList<Parameter> m_properties;
    // The index of a new object under @p kind ("Motion.M") as the numbering says.
    qint64 newIndex(const QString &kind);

    enum class Numbering { Lowest, Next, Shuffled };
    Numbering m_numbering = Numbering::Lowest;
    quint64 m_shuffle = 0; // the shuffled numbering's generator state
    QHash<QString, qint64> m_counters; // the next numbering's next index, by kind

    QString m_namePrefix;
    QString m_passwordMask;
    QByteArray m_lineEnd = QByteArrayLiteral("\n");
    Charset m_charset = Charset::Utf8;
    bool m_rootInErrors = false;
    bool m_finalLineBreak = true;
};

#endif // KESTRUNE_CAMERASIM_CAMERAPARAMETERS_H
