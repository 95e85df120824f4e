/*
 * Asks an endpoint for its model list in one request and turns the answer into entries. The steps
 * run in sequence, from URL to transport to status to body, and each failure ends the coroutine
 * with its own text.
 */
#include "chat/vision/vl_model_discovery.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_input.h"
#include "chat/vision/vl_endpoint_request.h"
#include "chat/vision/vl_endpoint_url.h"

namespace vellumo::chat {

namespace {

// The entries of a model list body.
Result<std::vector<VlModelEntry>> model_entries(const std::string& body) {
  const auto list = parse_json_input(body);
  if (!list) {
    return fail("Vision model list is not valid JSON");
  }
  // The object check comes first in both lines, so `data` is dereferenced only when it points at a
  // real member.
  const auto data = list->is_object() ? list->find("data") : list->end();
  if (!list->is_object() || data == list->end() || !data->is_array()) {
    return fail("The provider did not return an OpenAI-compatible models.data array");
  }
  std::vector<VlModelEntry> entries;
  for (const auto& element : *data) {
    // An element without a usable id is skipped, so a list of nothing but such elements succeeds
    // with no entries.
    if (auto entry = classify_vl_model(element)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace

boost::asio::awaitable<Result<std::vector<VlModelEntry>>> discover_vl_models(
    HttpClient& http, std::string endpoint, std::string api_key,
    std::chrono::milliseconds timeout) {
  auto url = vl_models_url(endpoint);
  if (!url) {
    co_return fail(std::move(url.error()));
  }
  auto answer = co_await http.request(vl_get_request(std::move(*url), api_key, timeout));
  if (!answer) {
    co_return fail("Vision model discovery failed: " + answer.error());
  }
  if (answer->status < 200 || answer->status > 299) {
    co_return fail("Vision model discovery returned HTTP " + std::to_string(answer->status));
  }
  co_return model_entries(answer->body);
}

}  // namespace vellumo::chat
