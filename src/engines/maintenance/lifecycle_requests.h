#pragma once
// The messages of the BrambleDex unload: the runner's three private lifecycle requests and the
// compaction proxy's health request, sent over the private lifecycle client of one unload run
// and read back with validate_lifecycle_receipt.
//
// Every lifecycle request goes to the runner's fixed address http://127.0.0.1:51436/v1, never
// to the configured base. The desktop credential travels as the bearer token, which the HTTP
// client treats as a sensitive value (never logged, never in an error text).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"

namespace vellumo::engines {

// The most bytes a lifecycle reply may have.
inline constexpr std::size_t kMaxLifecycleReceiptBytes = 16384;

// A request ready to send, with the client that sends it.
struct PreparedLifecycleRequest {
  std::shared_ptr<HttpClient> client;
  HttpRequest request;
};

// The private client of one unload run: direct connections only (every address it is given is
// a loopback one, which the HTTP client never sends through a proxy), no redirects, 2 s to
// connect. Error: "Cannot initialize private lifecycle client".
Result<std::shared_ptr<HttpClient>> make_lifecycle_client(boost::asio::any_io_executor executor);

// GET /v1/lifecycle/observe with the desktop credential.
PreparedLifecycleRequest observe_lifecycle(std::shared_ptr<HttpClient> client,
                                           const std::string& desktop_credential);

// GET /v1/lifecycle/maintenance/status with the desktop credential, the maintenance credential
// (X-Vellumo-Maintenance-Key) and the run's generation (X-Vellumo-Runtime-Generation).
PreparedLifecycleRequest maintenance_status_request(std::shared_ptr<HttpClient> client,
                                                    const std::string& desktop_credential,
                                                    const std::string& maintenance_credential,
                                                    const std::string& generation);

// POST /v1/lifecycle/maintenance/acquire: the status request's headers, then
// X-Vellumo-Maintenance-Owner `owner` and X-Vellumo-Maintenance-Epoch `epoch` in decimal, with
// an empty body (Content-Length 0).
PreparedLifecycleRequest maintenance_acquire_request(std::shared_ptr<HttpClient> client,
                                                     const std::string& desktop_credential,
                                                     const std::string& maintenance_credential,
                                                     const std::string& generation,
                                                     const std::string& owner, std::uint64_t epoch);

// GET http://127.0.0.1:11437/health, no headers.
PreparedLifecycleRequest proxy_health_request(std::shared_ptr<HttpClient> client);

// Sends `prepared` with a 3 s limit and reads its reply as one JSON value. Errors, in this
// order: "Lifecycle acknowledgement unavailable" (not sent: refused, timed out, transport
// error), "Lifecycle receipt rejected" (status outside 200 to 299), "Lifecycle receipt too
// large" (a declared length above kMaxLifecycleReceiptBytes, refused before any body is read;
// or a body that grows past it, refused as the piece that would pass it arrives, so no more is
// ever held), "Incomplete lifecycle receipt" (the body's read failed), "Invalid lifecycle
// receipt" (not one JSON value). Runs on the async run time.
boost::asio::awaitable<Result<nlohmann::json>> validate_lifecycle_receipt(
    PreparedLifecycleRequest prepared);

}  // namespace vellumo::engines
