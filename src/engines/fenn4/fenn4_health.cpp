/*
 * Asks the engine's port for its health and sorts the answer into three states or a refusal. The
 * identity of the service is settled before its loaded flag is read, so a stranger on the port
 * cannot pass for a loading engine. No answer at all is a state, not an error, and it is what lets
 * a start go on.
 */
#include "engines/fenn4/fenn4_health.h"

#include <boost/beast/http/status.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/runtime_state.h"

namespace vellumo::engines {

namespace {

constexpr std::uint64_t kFenn4MinContext = 65536;

std::string status_text(const HttpResponse& response) {
  // Beast supplies the phrase from the code alone, so 503 gives "503 Service Unavailable" whatever
  // the server sent.
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  return fmt::format("{} {}", response.status, std::string_view(reason.data(), reason.size()));
}

bool is_expected_engine(const nlohmann::json& health) {
  if (!health.is_object()) return false;
  const auto service = health.find("service");
  const auto model = health.find("model");
  const auto context = health.find("max_context");
  // A non-negative integer is read as unsigned; a fraction or exponent is a float.
  const bool context_ok = context != health.end() && context->is_number_unsigned() &&
                          context->get<std::uint64_t>() >= kFenn4MinContext;
  // All three fields must be present and match. A max_context of 131072 passes; 65535, -1 and
  // "65536" as a text do not.
  return service != health.end() && *service == "dexarn" && model != health.end() &&
         *model == "fenn4_120b" && context_ok;
}

}  // namespace

Result<Fenn4Health> read_fenn4_health(const HttpResponse& response) {
  if (!is_success_status(response.status)) {
    return fail(fmt::format("Port 8132 returned HTTP {}; refusing to replace its owner",
                            status_text(response)));
  }
  nlohmann::json health;
  try {
    health = nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception& error) {
    return fail(fmt::format("Port 8132 is not the expected Fenn4 service: {}", error.what()));
  }
  if (!is_expected_engine(health)) {
    return fail("Port 8132 is occupied by an unexpected model or context; no process was stopped");
  }
  const auto loaded = health.find("loaded");
  // A missing flag, 1 or "true" counts as still loading and not as an error, so callers keep
  // reporting progress.
  const bool is_loaded = loaded != health.end() && loaded->is_boolean() && loaded->get<bool>();
  return is_loaded ? Fenn4Health::loaded : Fenn4Health::not_loaded;
}

boost::asio::awaitable<Result<Fenn4Health>> probe_fenn4_health(core::RuntimeState& state,
                                                               std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = std::string(kFenn4HealthUrl);
  request.timeout = timeout;
  const auto answer = co_await state.http->request(std::move(request));
  // The transport error is dropped here. An engine too busy to answer within the timeout therefore
  // also reads as absent, and callers must consult the slot or the port before acting.
  if (!answer) {
    co_return Fenn4Health::absent;
  }
  co_return read_fenn4_health(*answer);
}

}  // namespace vellumo::engines
