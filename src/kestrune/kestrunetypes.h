#ifndef KESTRUNE_KESTRUNETYPES_H
#define KESTRUNE_KESTRUNETYPES_H

// The types every part of the library shares, one enum each; the classes that once held
// them name them still (Job::Error, Configuration::FileFormat, ...), as aliases.

#include <QObject>

#include "kestrune_global.h"

namespace Kestrune {

Q_NAMESPACE_EXPORT(KESTRUNE_EXPORT)

/// The kinds of camera object a configuration holds, in the order of a capture and a file.
enum class Kind : unsigned char { Image, Motion, EventServer, Event, Action };
Q_ENUM_NS(Kind)
constexpr int KindCount = 5;

/**
 * What made an operation fail, set where the failure happened; the errorString() of the
 * controller or of a job says it for people, starting with a stable phrase. A job reports
 * the request failures (CameraUnreachable to SecretUnknown), the controller the file
 * failures and, for its requests, RequestsFailed, CameraUnreachable (also for a camera that
 * did not answer in time), LoginRefused, CertificateRefused and Cancelled.
 */
enum class Error {
    NoError,
    /// The connection was refused or the host not found ("camera unreachable").
    CameraUnreachable,
    /// No whole answer within the request time-out ("camera did not answer").
    CameraDidNotAnswer,
    /// The camera refused the login, or asks for one the library does not speak.
    LoginRefused,
    /// HTTPS: the camera's certificate was refused; nothing was sent to it.
    CertificateRefused,
    /// An HTTP status other than 200, a redirect among them ("HTTP <status>").
    HttpError,
    /// The camera said no to a change ("camera refused the request").
    CameraRefused,
    /// A reply the parameter CGI does not write ("unexpected answer").
    UnexpectedAnswer,
    /// The connection broke ("network error").
    NetworkError,
    /// A change depends on an object that could not be added ("not sent").
    NotSent,
    /// cancel() or stop() stopped the operation.
    Cancelled,
    /// A job's start() refused what it was given, before anything was sent: a plan or an
    /// apply of a configuration of the first format, whose objects have no tokens to be
    /// paired by ("configuration refused").
    ConfigurationRefused,
    /// A restore or an apply would add an object without a secret whose value is unknown
    /// (Job::unknownSecrets()); nothing was sent ("secret unknown").
    SecretUnknown,
    /// Kestrune::setConfig(): the file does not exist.
    FileNotFound,
    /// Kestrune::setConfig(): the file cannot be read (a directory, no permission).
    FileUnreadable,
    /// Kestrune::setConfig(): the file is not well-formed XML.
    FileNotWellFormed,
    /// Kestrune::setConfig(): the file is nested deeper than any configuration (256 levels).
    FileTooDeep,
    /// Kestrune::setConfig(): the file declares an external entity or uses one that is not expanded.
    FileEntityRefused,
    /// Kestrune::setConfig(): the file is XML, but its root element is not "Camera".
    FileNotConfiguration,
    /// Kestrune::saveConfig(): the file cannot be written.
    FileNotWritten,
    /// The controller's requests failed (refused by the camera, HTTP errors, odd answers).
    RequestsFailed,
    /// Refused by the controller: called from a handler while another operation runs,
    /// where it would mix two captures or cameras, or undo a cancel().
    OperationRunning,
};
Q_ENUM_NS(Error)

/// The formats of a configuration file.
enum class FileFormat {
    /// Not a configuration file (or not XML at all).
    Unknown,
    /// The first format: root "Camera", no tokens; what Config reads and writes.
    First,
    /// The faithful format: root "CameraConfiguration" version 2, with tokens and references.
    Faithful,
};
Q_ENUM_NS(FileFormat)

/**
 * What an apply does with what the camera holds beyond the file (Kestrune::planApply(),
 * Camera::plan(), Camera::apply()). Objects are paired as in ObjectDifference.
 */
enum class ApplyMode {
    /// Adds and updates; every object and parameter only the camera holds is kept.
    Merge,
    /// Each object the file names ends exactly as the file has it: a paired object loses
    /// the parameters the file lacks, an event named keeps exactly the file's actions, and
    /// further objects of a kind and Name the file holds are removed as duplicates (what
    /// names such a duplicate goes to the file's object of that Name). Objects the file does
    /// not name at all are kept as they are.
    Replace,
    /// The camera ends holding exactly the file: every object it lacks is removed too.
    Prune,
};
Q_ENUM_NS(ApplyMode)

/// How the camera asked for the login.
enum class AuthenticationScheme {
    /// No challenge seen yet from the camera of the last request (or it needs no login).
    Unknown,
    /// HTTP Basic: the password crosses the network readable, unless over HTTPS.
    Basic,
    /// HTTP Digest with MD5.
    Digest,
};
Q_ENUM_NS(AuthenticationScheme)

} // namespace Kestrune

#endif // KESTRUNE_KESTRUNETYPES_H
