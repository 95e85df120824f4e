/*
 * Sends a trimmed query to the Hub's model search and reduces the reply to a short list of
 * summaries. The reply is treated as loosely shaped data: the whole must be an array, but an
 * element that does not fit is dropped and an odd count becomes 0, so one bad entry does not spoil
 * the search. The command adds argument reading, a client and the JSON form.
 */
#include "catalog/huggingface/hf_model_search.h"

#include <utility>

#include "base/record_json.h"
#include "base/utf8.h"
#include "catalog/huggingface/hf_command_args.h"
#include "catalog/huggingface/hf_repo_id.h"
#include "catalog/huggingface/hf_request.h"
#include "catalog/huggingface/hf_url.h"

namespace vellumo::catalog {

namespace {

constexpr const char* kCommand = "hf_search_models";

// A non-negative JSON integer as it is; anything else (negative, fractional, missing) 0.
std::uint64_t count_or_zero(const nlohmann::json& hit, const char* key) {
  const auto found = hit.find(key);
  // The parser stores a non-negative integer as unsigned, so 12 is kept, while -1 and 12.0 both
  // give 0.
  return found != hit.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

bool is_gated(const nlohmann::json& hit) {
  const auto found = hit.find("gated");
  return found != hit.end() && (found->is_string() || (found->is_boolean() && found->get<bool>()));
}

std::optional<HfModelSummary> summary_of(const nlohmann::json& hit) {
  if (!hit.is_object()) {
    return std::nullopt;
  }
  const auto id = hit.find("id");
  // The order matters: get_ref() throws when the value is not a string, so the type is tested
  // before the id is validated.
  if (id == hit.end() || !id->is_string() ||
      !validate_hf_repo_id(id->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  return HfModelSummary{.id = id->get<std::string>(),
                        .downloads = count_or_zero(hit, "downloads"),
                        .likes = count_or_zero(hit, "likes"),
                        .gated = is_gated(hit)};
}

}  // namespace

nlohmann::ordered_json hf_model_summary_json(const HfModelSummary& summary) {
  // An ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys in the output.
  nlohmann::ordered_json json;
  json["id"] = summary.id;
  json["downloads"] = summary.downloads;
  json["likes"] = summary.likes;
  json["gated"] = summary.gated;
  return json;
}

std::vector<HfModelSummary> hf_model_summaries(const nlohmann::json& reply) {
  std::vector<HfModelSummary> hits;
  // Dropped hits are not replaced: of 20 elements with one invalid id, 19 come back.
  for (const nlohmann::json& hit : reply) {
    if (auto summary = summary_of(hit)) {
      hits.push_back(std::move(*summary));
    }
  }
  return hits;
}

std::string hf_search_url(const HfHub& hub, std::string_view query) {
  return with_form_query(hf_api_base(hub), {{"search", query},
                                            {"filter", "gguf"},
                                            {"sort", "downloads"},
                                            {"direction", "-1"},
                                            {"limit", "20"}});
}

boost::asio::awaitable<Result<std::vector<HfModelSummary>>> search_hf_models(
    HttpClient& http, const HfHub& hub, std::string_view query,
    const std::optional<std::string>& token) {
  // Trimming comes first, so outer white space does not count towards the limit. The limit is in
  // bytes: 60 two-byte letters fit, 61 do not. An empty query is not refused. `trimmed` is a view,
  // so the caller's text must outlive this coroutine's use of it.
  const std::string_view trimmed = trim_unicode_whitespace(query);
  if (trimmed.size() > kMaxHfQueryBytes) {
    co_return fail("Search query is too long");
  }
  HttpRequest request = hf_get_request(hub, hf_search_url(hub, trimmed), kHfRequestTimeout);
  auto reply = co_await send_hf_request(http, hub, with_hf_token(std::move(request), token));
  if (!reply) {
    co_return fail(std::move(reply.error()));
  }
  // Checked before the conversion, which loops over whatever it is given and would not report a
  // wrong shape.
  if (!reply->body.is_array()) {
    co_return fail("Invalid Hugging Face model list");
  }
  co_return hf_model_summaries(reply->body);
}

boost::asio::awaitable<core::CommandAnswer> hf_search_models(core::CommandContext&,
                                                             nlohmann::json args) {
  auto call = co_await start_hf_command(args, kCommand, "query");
  if (!call) {
    co_return fail(std::move(call.error()));
  }
  const HfHub hub = hf_hub();
  auto hits = co_await search_hf_models(*call->http, hub, call->argument, call->token);
  if (!hits) {
    co_return fail(std::move(hits.error()));
  }
  // A search without hits is a success too, not an error.
  co_return json_array_of(*hits, hf_model_summary_json);
}

}  // namespace vellumo::catalog
