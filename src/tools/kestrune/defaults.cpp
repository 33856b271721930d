#include "defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "cli.h"

namespace KestruneCli {

namespace {

QString configPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Only an absolute path counts, as the XDG base directories have it.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QLatin1String("/.config");
    return config + QLatin1String("/kestrune/config");
}

// The value of a "key = value" line, trimmed: "#" after a blank starts a comment, as at
// the start of a line; quotes keep a value's blanks and "#" (the text after the closing
// quote may only be a comment). Sets @p bad for text after a quoted value.
QString settingValue(const QString &text, bool *bad)
{
    *bad = false;
    QString value = text.trimmed();
    if (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) {
        const qsizetype close = value.indexOf(value.at(0), 1);
        if (close > 0) {
            const QString rest = value.mid(close + 1).trimmed();
            *bad = !rest.isEmpty() && !rest.startsWith(QLatin1Char('#'));
            return value.mid(1, close - 1);
        }
    }
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('#') && value.at(i - 1).isSpace())
            return value.left(i).trimmed();
    }
    return value.startsWith(QLatin1Char('#')) ? QString() : value;
}

// "~/x" is the home folder's x; a relative path is the configuration file's folder's.
QString pathSetting(const QString &value, const QString &file)
{
    // Only "~" and "~/" mean the home folder; "~other/x" is taken as a relative path.
    if (value == QLatin1String("~") || value.startsWith(QLatin1String("~/")))
        return QDir::homePath() + value.mid(1);
    // An absolute value keeps its place and is only tidied; "../cam" ends up beside the kestrune
    // folder, not in it.
    return QDir::cleanPath(QFileInfo(file).absoluteDir().absoluteFilePath(value));
}

UserDefaults readDefaults()
{
    UserDefaults defaults;
    defaults.path = configPath();
    QFile file(defaults.path);
    if (!file.exists())
        return defaults;
    if (!file.open(QIODevice::ReadOnly)) {
        defaults.error = QStringLiteral("%1: %2").arg(printable(defaults.path), file.errorString());
        return defaults;
    }
    // A settings file is short; anything far longer is no such file.
    const QByteArray content = file.read(1 << 20);
    int number = 0;
    for (const QByteArray &raw : content.split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto fail = [&](const QString &why) {
            defaults.error = QStringLiteral("%1 line %2: %3").arg(printable(defaults.path)).arg(number).arg(why);
        };
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            fail(QStringLiteral("not a 'key = value' line"));
            return defaults;
        }
        const QString key = line.left(equals).trimmed();
        bool bad = false;
        const QString value = settingValue(line.mid(equals + 1), &bad);
        if (bad) {
            fail(QStringLiteral("text after the quoted value of '%1'").arg(printable(key)));
            return defaults;
        }
        if (key == QLatin1String("user")) {
            defaults.user = value;
        } else if (key == QLatin1String("password-file")) {
            defaults.passwordFile = value.isEmpty() ? QString() : pathSetting(value, defaults.path);
        } else if (key == QLatin1String("backup-dir")) {
            defaults.backupDir = value.isEmpty() ? QString() : pathSetting(value, defaults.path);
        } else if (key == QLatin1String("jobs")) {
            bool ok = false;
            defaults.jobs = value.toInt(&ok);
            if (!ok || defaults.jobs < 1 || defaults.jobs > MaxJobs) {
                fail(QStringLiteral("jobs takes a number of cameras from 1 to %1").arg(MaxJobs));
                return defaults;
            }
        } else if (key == QLatin1String("password")) {
            // The value is not echoed: it may well be one.
            fail(QStringLiteral("a password never stands in this file; name a file holding it with password-file ="));
            return defaults;
        } else {
            fail(QStringLiteral("unknown setting '%1' (the settings are user, password-file, backup-dir and jobs)")
                     .arg(printable(key)));
            return defaults;
        }
    }
    return defaults;
}

} // namespace

const UserDefaults &userDefaults()
{
    static const UserDefaults defaults = readDefaults();
    return defaults;
}

QString defaultUser()
{
    // A variable that is set but empty still wins over the file, giving an empty user name.
    if (qEnvironmentVariableIsSet("KESTRUNE_USER"))
        return qEnvironmentVariable("KESTRUNE_USER");
    return userDefaults().user;
}

bool colorByDefault()
{
    // Any value of NO_COLOR but an empty one turns colour off.
    return ::isatty(STDOUT_FILENO) && qEnvironmentVariable("NO_COLOR").isEmpty();
}

} // namespace KestruneCli
