/*
 * Builds the HTTP messages of the unload and carries out the exchange. The builders only fill in a
 * PreparedLifecycleRequest, pairing a message with the shared client; nothing is sent until
 * validate_lifecycle_receipt receives it. The runner's requests share one helper for address and
 * bearer token, and the acquire request is derived from the status request, so their common
 * headers stay the same. The time and size limits are set at sending and therefore hold for every
 * message alike.
 */
#include "engines/maintenance/lifecycle_requests.h"

#include <charconv>
#include <chrono>
#include <string_view>
#include <utility>

#include "core/settings/backend_config.h"

namespace vellumo::engines {

namespace {

constexpr std::chrono::milliseconds kLifecycleConnectTimeout{2000};
constexpr std::chrono::milliseconds kLifecycleRequestTimeout{3000};
constexpr std::string_view kProxyHealthUrl = "http://127.0.0.1:11437/health";
constexpr std::string_view kTooLarge = "Lifecycle receipt too large";

// The base address already ends in /v1, so `path` starts after that part.
PreparedLifecycleRequest runner_request(std::shared_ptr<HttpClient> client, std::string method,
                                        std::string_view path,
                                        const std::string& desktop_credential) {
  HttpRequest request{.method = std::move(method),
                      .url = std::string(core::kBrambleDexBaseUrl) + std::string(path)};
  request.bearer_token = desktop_credential;
  return {std::move(client), std::move(request)};
}

// The declared body length of `head` when it is above the limit.
bool declares_too_large(const HttpResponseHead& head) {
  const auto length = head.header("Content-Length");
  // Without a declared length nothing can be refused early; the limit on reading the body still
  // applies.
  if (!length) return false;
  std::uint64_t declared = 0;
  const auto [end, error] =
      std::from_chars(length->data(), length->data() + length->size(), declared);
  // A number too big for 64 bits is certainly over the limit, so it counts as too large, while a
  // text that does not start with a digit does not. A declared 16384 passes and 16385 is refused.
  return error == std::errc::result_out_of_range ||
         (error == std::errc() && declared > kMaxLifecycleReceiptBytes);
}

}  // namespace

Result<std::shared_ptr<HttpClient>> make_lifecycle_client(boost::asio::any_io_executor executor) {
  auto client = HttpClient::create(std::move(executor),
                                   HttpClientOptions{.connect_timeout = kLifecycleConnectTimeout});
  if (!client) return fail("Cannot initialize private lifecycle client");
  return client;
}

PreparedLifecycleRequest observe_lifecycle(std::shared_ptr<HttpClient> client,
                                           const std::string& desktop_credential) {
  return runner_request(std::move(client), "GET", "/lifecycle/observe", desktop_credential);
}

PreparedLifecycleRequest maintenance_status_request(std::shared_ptr<HttpClient> client,
                                                    const std::string& desktop_credential,
                                                    const std::string& maintenance_credential,
                                                    const std::string& generation) {
  auto prepared =
      runner_request(std::move(client), "GET", "/lifecycle/maintenance/status", desktop_credential);
  // This assignment replaces the whole header list. The bearer token is a field of its own and is
  // not lost by it.
  prepared.request.headers = {{"X-Vellumo-Maintenance-Key", maintenance_credential},
                              {"X-Vellumo-Runtime-Generation", generation}};
  return prepared;
}

PreparedLifecycleRequest maintenance_acquire_request(std::shared_ptr<HttpClient> client,
                                                     const std::string& desktop_credential,
                                                     const std::string& maintenance_credential,
                                                     const std::string& generation,
                                                     const std::string& owner,
                                                     std::uint64_t epoch) {
  auto prepared = maintenance_status_request(std::move(client), desktop_credential,
                                             maintenance_credential, generation);
  // Method and address are overwritten while the credential and generation headers stay; owner and
  // epoch are then appended behind them.
  prepared.request.method = "POST";
  prepared.request.url = std::string(core::kBrambleDexBaseUrl) + "/lifecycle/maintenance/acquire";
  prepared.request.headers.push_back({"X-Vellumo-Maintenance-Owner", owner});
  prepared.request.headers.push_back({"X-Vellumo-Maintenance-Epoch", std::to_string(epoch)});
  return prepared;
}

PreparedLifecycleRequest proxy_health_request(std::shared_ptr<HttpClient> client) {
  // Sets no bearer token, so the runner's credential does not reach this other service.
  return {std::move(client), HttpRequest{.url = std::string(kProxyHealthUrl)}};
}

boost::asio::awaitable<Result<nlohmann::json>> validate_lifecycle_receipt(
    PreparedLifecycleRequest prepared) {
  // Both limits are set here, overriding whatever the prepared request carried.
  prepared.request.timeout = kLifecycleRequestTimeout;
  prepared.request.max_body_bytes = kMaxLifecycleReceiptBytes;
  auto stream = co_await prepared.client->stream(std::move(prepared.request));
  if (!stream) co_return fail("Lifecycle acknowledgement unavailable");
  const auto head = co_await stream->headers();
  if (!head) co_return fail("Lifecycle acknowledgement unavailable");
  // The status is judged before the length and the body, so an error reply is reported as rejected
  // however large it is.
  if (!is_success_status(head->status)) co_return fail("Lifecycle receipt rejected");
  if (declares_too_large(*head)) co_return fail(std::string(kTooLarge));
  // The limit is needed again here because a reply may declare no length or a wrong one.
  auto body = co_await stream->read_all(kMaxLifecycleReceiptBytes, std::string(kTooLarge));
  if (!body) {
    // The limit was given both to the request and to read_all, and each has its own error text;
    // both are mapped to the same answer.
    const bool too_large = body.error() == kTooLarge || body.error() == kResponseBodyTooLarge;
    co_return fail(too_large ? std::string(kTooLarge) : "Incomplete lifecycle receipt");
  }
  // With exceptions off, an empty body, broken JSON or extra text after the value gives a
  // discarded value instead of a throw.
  auto value = nlohmann::json::parse(*body, nullptr, false);
  if (value.is_discarded()) co_return fail("Invalid lifecycle receipt");
  co_return value;
}

}  // namespace vellumo::engines
