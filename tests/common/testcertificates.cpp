/*
 * Makes a small set of keys and certificates with the openssl tool, for tests of good and bad TLS
 * servers. create() must succeed before the rest is of use: it makes an authority, then
 * certificates that are signed by it or by themselves, each step going through run(). File names
 * come from baseName(), which the path methods share, so they find what create() wrote.
 * serverArguments() hands a pair to the simulated camera, and fingerprint() gives the value a test
 * can compare with.
 */
#include "testcertificates.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>

namespace {

// The stem shared by a kind's .key, .pem, .csr and .ext files. Two kinds with the same stem would
// overwrite each other's files.
QString baseName(TestCertificates::Kind kind)
{
    switch (kind) {
    case TestCertificates::Camera:
        return QStringLiteral("camera");
    case TestCertificates::SelfSigned:
        return QStringLiteral("self-signed");
    case TestCertificates::Renewed:
        return QStringLiteral("renewed");
    case TestCertificates::Expired:
        return QStringLiteral("expired");
    case TestCertificates::OtherName:
        return QStringLiteral("other-name");
    }
    return QString();
}

// Tests connect by address, so the IP entry is needed: a DNS entry alone does not cover 127.0.0.1.
const QString loopbackNames = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");

} // namespace

bool TestCertificates::run(const QStringList &arguments)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        qWarning("the openssl tool is needed to make test certificates (scripts/setup.sh installs it)");
        return false;
    }
    QProcess process;
    // The arguments name files without a directory, so this is what puts them into m_dir.
    process.setWorkingDirectory(m_dir.path());
    // openssl reports errors on standard error; merged, they show up in the warning below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openssl, arguments);
    // waitForFinished() is also false if the tool never started. The exit code means something
    // only after a normal exit, so that is checked before it.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), process.readAll().constData());
        return false;
    }
    return true;
}

bool TestCertificates::create()
{
    if (!m_dir.isValid())
        return false;
    // EC keys: made in a few milliseconds, unlike RSA ones.
    const QStringList newKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // "-x509" makes req write a finished certificate instead of a request, signed with the key
    // made in the same run. Each call therefore has a new key, even for an equal subject.
    auto selfSigned = [&](const QString &name, const QString &subject, const QStringList &extensions) {
        return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey
                   + QStringList{QStringLiteral("-keyout"), name + QLatin1String(".key"), QStringLiteral("-out"),
                                 name + QLatin1String(".pem"), QStringLiteral("-subj"), subject,
                                 QStringLiteral("-days"), QStringLiteral("30")}
                   + extensions);
    };
    // Takes two runs: the first makes the key and a request, the second signs the request with the
    // authority's key. The names go in through a file at signing, because x509 does not take them
    // over from the request by default.
    auto signedByAuthority = [&](Kind kind, const QString &subject, const QString &names, int days) {
        const QString name = baseName(kind);
        const QString extensionFile = name + QLatin1String(".ext");
        QFile extensions(m_dir.filePath(extensionFile));
        if (!extensions.open(QIODevice::WriteOnly) || extensions.write(names.toUtf8() + '\n') < 0)
            return false;
        // Flushes the buffered text to disk before openssl reads the file.
        extensions.close();
        return run(QStringList{QStringLiteral("req")} + newKey
                   + QStringList{QStringLiteral("-keyout"), name + QLatin1String(".key"), QStringLiteral("-out"),
                                 name + QLatin1String(".csr"), QStringLiteral("-subj"), subject})
            // A negative count of days puts the end of validity before now: expired from the start.
            && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QLatin1String(".csr"),
                    QStringLiteral("-CA"), QStringLiteral("authority.pem"), QStringLiteral("-CAkey"),
                    QStringLiteral("authority.key"), QStringLiteral("-set_serial"), QString::number(int(kind) + 100),
                    QStringLiteral("-days"), QString::number(days), QStringLiteral("-extfile"), extensionFile,
                    QStringLiteral("-out"), name + QLatin1String(".pem")});
    };
    const QStringList loopback = {QStringLiteral("-addext"), loopbackNames};
    // The authority comes first, since signing reads its files; the first failure ends the chain
    // and makes the result false. Renewed repeats SelfSigned's subject and names but has another
    // key, so only the fingerprint tells of the change. Expired and OtherName come from the same
    // authority as Camera and differ from it in just the validity or the names, so a test can tie
    // a rejection to one cause.
    return selfSigned(QStringLiteral("authority"), QStringLiteral("/O=Kestrune tests/CN=Kestrune Test Authority"),
                      {QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                       QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        && selfSigned(baseName(SelfSigned), QStringLiteral("/CN=Simulated camera"), loopback)
        && selfSigned(baseName(Renewed), QStringLiteral("/CN=Simulated camera"), loopback)
        && signedByAuthority(Camera, QStringLiteral("/CN=127.0.0.1"), loopbackNames, 30)
        && signedByAuthority(Expired, QStringLiteral("/CN=127.0.0.1"), loopbackNames, -1)
        && signedByAuthority(OtherName, QStringLiteral("/CN=other-camera.invalid"),
                             QStringLiteral("subjectAltName=DNS:other-camera.invalid"), 30);
}

QString TestCertificates::authorityPath() const
{
    return m_dir.filePath(QStringLiteral("authority.pem"));
}

// Only builds the path: before create() it names a file that isn't there.
QString TestCertificates::certificatePath(Kind kind) const
{
    return m_dir.filePath(baseName(kind) + QLatin1String(".pem"));
}

QString TestCertificates::keyPath(Kind kind) const
{
    return m_dir.filePath(baseName(kind) + QLatin1String(".key"));
}

// Meant to be passed to CameraSim::start(), where the presence of "--tls-cert" also switches the
// scheme to https.
QStringList TestCertificates::serverArguments(Kind kind) const
{
    return {QStringLiteral("--tls-cert"), certificatePath(kind), QStringLiteral("--tls-key"), keyPath(kind)};
}

QString TestCertificates::fingerprint(Kind kind) const
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath(kind));
    // A missing or unreadable file gives an empty list, which becomes a null string here.
    if (certificates.isEmpty())
        return QString();
    const QByteArray hex = certificates.first().digest(QCryptographicHash::Sha256).toHex().toUpper();
    QStringList pairs;
    // SHA-256 has 32 bytes, so 64 hex digits become 32 pairs: bytes 0x0a and 0xff turn into
    // "0A:FF". Comparisons must use the same upper case and colons.
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs.append(QString::fromLatin1(hex.mid(i, 2)));
    return pairs.join(QLatin1Char(':'));
}
