#ifndef KESTRUNE_BENCH_REQUESTCOST_H
#define KESTRUNE_BENCH_REQUESTCOST_H

#include <QString>

// The cost of one request: @p count list requests, one after the other, to the camera at
// @p address with the benchmark's Digest login, sent by
// - "request-job": capture jobs of one Kestrune::Camera, each the next when the one before
//   finished (four list requests a capture);
// - "request-handler": HTTPRequestHandler::sendRequest(), its reply read, judged and released
//   as the controller does;
// - "request-qnam": a bare QNetworkAccessManager loop, its login answered through
//   authenticationRequired(), each reply waited for in a local event loop;
// all three the same four groups in turn. And the cost of one long listing, read by
// - "listing-job": one capture job of one Kestrune::Camera (its four groups listed whole);
// - "listing-qnam": a bare QNetworkAccessManager reading the same four lists as they arrive
//   and dropping them;
// both without a login (@p count is not used). Returns the seconds the requests took, or a
// negative value when one of them failed (with why in @p error).
namespace RequestCost {

inline constexpr char User[] = "bench";
// The simulated camera's login for the benchmark: a loopback camera that lives one run.
inline constexpr char Password[] = "bench-login";
inline constexpr int RequestsPerCapture = 4;

bool isPart(const QString &part);
double run(const QString &part, const QString &address, int count, QString *error);

} // namespace RequestCost

#endif // KESTRUNE_BENCH_REQUESTCOST_H
