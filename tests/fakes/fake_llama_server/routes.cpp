/*
 * Takes a request through a fixed series of gates and then to the handler its table row names. The
 * target is split once into path and query, and the resulting Call carries these with the request
 * and the engine state. The key gate and the dispatch both read the same table, so one row sets a
 * path's access as well as its handler.
 */
#include "routes.h"

#include <array>
#include <string_view>

#include "handlers.h"

namespace vellumo::fake_engine {

namespace {

using Json = nlohmann::ordered_json;

// Public paths answer without the API key, as on the real server.
enum class Access { open, keyed };

struct Route {
  std::string_view method;
  std::string_view path;  // ending in '/': that prefix followed by a slot number
  Access access;
  Reply (*handle)(const Call&);
};

// A handler reachable with and without the "/v1" prefix needs two rows, since paths are compared
// whole. The first matching row wins.
constexpr std::array kRoutes{
    Route{"GET", "/health", Access::open, health},
    Route{"GET", "/v1/health", Access::open, health},
    Route{"GET", "/models", Access::open, models},
    Route{"GET", "/v1/models", Access::open, models},
    Route{"GET", "/props", Access::keyed, props},
    Route{"GET", "/slots", Access::keyed, slots},
    Route{"POST", "/slots/", Access::keyed, slot_action},
    Route{"GET", "/metrics", Access::keyed, metrics},
    Route{"POST", "/chat/completions", Access::keyed, chat_completions},
    Route{"POST", "/v1/chat/completions", Access::keyed, chat_completions},
    Route{"POST", "/completions", Access::keyed, text_completions},
    Route{"POST", "/v1/completions", Access::keyed, text_completions},
    Route{"POST", "/responses", Access::keyed, responses},
    Route{"POST", "/v1/responses", Access::keyed, responses},
    Route{"POST", "/chat/completions/input_tokens", Access::keyed, chat_input_tokens},
    Route{"POST", "/v1/chat/completions/input_tokens", Access::keyed, chat_input_tokens},
    Route{"POST", "/responses/input_tokens", Access::keyed, responses_input_tokens},
    Route{"POST", "/v1/responses/input_tokens", Access::keyed, responses_input_tokens},
    Route{"POST", "/tokenize", Access::keyed, tokenize_text},
};

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "/slots/0" matches the row "/slots/", while "/slots/" and "/slots/a" do not: at least one
// character must follow the prefix, and digits only. The number itself is not range-checked here.
bool path_matches(const Route& route, std::string_view path) {
  if (!route.path.ends_with('/')) return route.path == path;
  return path.starts_with(route.path) && all_digits(path.substr(route.path.size()));
}

// The row for this method and path; a path known only with another method finds none.
const Route* find_route(std::string_view method, std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.method == method && path_matches(route, path)) return &route;
  }
  return nullptr;
}

// Ignores the method, so a POST to "/health" without a key passes the key check and ends as a 404,
// not a 401. An unknown path counts as keyed.
bool path_is_open(std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.access == Access::open && path_matches(route, path)) return true;
  }
  return false;
}

// Either header is enough. Both comparisons are exact, so "bearer" in lower case does not match.
bool carries_key(const IncomingRequest& request, const std::string& key) {
  return request.header("authorization") == "Bearer " + key || request.header("x-api-key") == key;
}

FixedReply preflight_reply() {
  return FixedReply{
      .content_type = "text/html",
      .extra_headers = {{"Access-Control-Allow-Credentials", "true"},
                        {"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"},
                        {"Access-Control-Allow-Headers", "*"}},
  };
}

// Handlers may let JSON exceptions escape, such as those of json_body; the catch turns them into a
// reply. Other exception types pass through.
Reply route_request(const Call& call) {
  const Route* route = find_route(call.request.method, call.path);
  if (!route) return not_found_reply();
  try {
    return route->handle(call);
  } catch (const nlohmann::json::exception& error) {
    // Like llama-server, which lets the JSON library's exception become the answer.
    return handler_error(500, error.what(), "server_error");
  }
}

}  // namespace

// Walks the pairs from left to right, and the first match wins: for "action=save&action=erase",
// "action" gives "save". A name without "=" and an absent name both give an empty string. Values
// are returned as received, without percent-decoding.
std::string Call::query_value(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::string_view pair = rest.substr(0, rest.find('&'));
    // The extra 1 skips the "&"; the last pair has none, so the minimum keeps the removal within
    // the view.
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string()
                                              : std::string(pair.substr(equals + 1));
    }
  }
  return {};
}

Json Call::json_body() const { return Json::parse(request.body); }

Reply answer_request(const IncomingRequest& request, EngineState& state) {
  const std::string_view target = request.target;
  const auto question = target.find('?');
  // The path and query are views into request.target, so the request must stay alive and unchanged
  // while the call is in use.
  const Call call{
      .request = request,
      .state = state,
      .path = target.substr(0, question),
      .query =
          question == std::string_view::npos ? std::string_view() : target.substr(question + 1),
  };
  if (request.method == "OPTIONS") return preflight_reply();
  const auto& key = state.scenario().api_key;
  if (key && !path_is_open(call.path) && !carries_key(request, *key)) {
    return gate_error(401, "Invalid API Key", "authentication_error");
  }
  // Comes after the key check, so a request lacking a required key gets its 401 even while
  // loading.
  if (state.loading()) return loading_reply();
  return route_request(call);
}

}  // namespace vellumo::fake_engine
