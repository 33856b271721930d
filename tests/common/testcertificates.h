#ifndef KESTRUNE_TESTS_TESTCERTIFICATES_H
#define KESTRUNE_TESTS_TESTCERTIFICATES_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Certificates made with the openssl tool when a test runs, in a folder of their own:
// a small authority and the camera certificates the TLS tests need. Nothing with a
// private key is kept in the repository.
class TestCertificates
{
public:
    enum Kind {
        Camera,     // signed by the authority, for 127.0.0.1 and localhost
        SelfSigned, // made by the camera itself, for 127.0.0.1 and localhost
        Renewed,    // another self-signed one, as after the camera made a new one
        Expired,    // signed by the authority, right names, validity over
        OtherName,  // signed by the authority, for another host name
    };

    // Makes them all; false, with a warning saying why, when openssl is missing or fails.
    bool create();

    QString authorityPath() const; // the authority's certificate, PEM
    QString certificatePath(Kind kind) const;
    QString keyPath(Kind kind) const;
    // The camera's arguments to serve HTTPS with this certificate.
    QStringList serverArguments(Kind kind) const;
    // "AB:CD:...", as openssl x509 -fingerprint -sha256 prints it.
    QString fingerprint(Kind kind) const;

private:
    bool run(const QStringList &arguments);

    QTemporaryDir m_dir;
};

#endif // KESTRUNE_TESTS_TESTCERTIFICATES_H
