/*
 * Builds the JSON record of an archiving plan and counts the image parts of a request. The record
 * has a common core, the original request and the plan's figures, followed by one of two layouts:
 * full [index, message] pairs, or bare indices without the message bodies when `with_images` is
 * set.
 */
#include "context/scoped_archive_document.h"

#include "context/message_role.h"

namespace vellumo::context {

namespace {

using nlohmann::json;

// Either sign is enough: a known "type", or an "image_url" key whatever its value or type. A part
// with both still counts once.
bool is_image_part(const json& part) {
  if (!part.is_object()) {
    return false;
  }
  const auto type = part.find("type");
  const bool image_type = type != part.end() && type->is_string() &&
                          (*type == "image_url" || *type == "input_image");
  return image_type || part.contains("image_url");
}

// [[index, message], ...] of the `offloaded` pairs of role `role`.
json offloaded_pairs(const std::vector<IndexedMessage>& offloaded, std::string_view role) {
  json pairs = json::array();
  for (const auto& [index, message] : offloaded) {
    if (has_role(message, role)) {
      pairs.push_back(json::array({index, message}));
    }
  }
  return pairs;
}

json archived_pairs(const ArchivedPlan& plan) {
  json pairs = json::array();
  for (const auto& [index, message] : plan.archived) {
    pairs.push_back(json::array({index, message}));
  }
  return pairs;
}

}  // namespace

// Only the direct elements of an array "content" are looked at, so string content adds nothing and
// a malformed request gives 0.
std::uint64_t request_image_parts(const json& request) {
  const auto messages = request.is_object() ? request.find("messages") : request.end();
  if (!request.is_object() || messages == request.end() || !messages->is_array()) {
    return 0;
  }
  std::uint64_t parts = 0;
  for (const auto& message : *messages) {
    const auto content = message.is_object() ? message.find("content") : message.end();
    if (message.is_object() && content != message.end() && content->is_array()) {
      for (const auto& part : *content) {
        parts += is_image_part(part) ? 1 : 0;
      }
    }
  }
  return parts;
}

json full_archive_document(const json& original, const ArchivedPlan& plan,
                           const std::vector<IndexedMessage>& offloaded, bool with_images) {
  // nlohmann::json makes an object of this list because each element is a pair starting with a
  // string; an element of another shape would turn the whole into an array.
  json document = {{"after_tokens", plan.input_tokens_after},
                   {"batch_recovery", plan.batch_recovery},
                   {"before_tokens", plan.input_tokens_before},
                   {"original", original},
                   {"output_budget", plan.output_tokens}};
  // "schema" tells a reader which key set is present, so it must change together with the keys.
  // Offloaded messages of roles other than assistant and tool appear in neither layout.
  if (with_images) {
    document["evicted_indices"] = indices_of(plan.archived);
    document["offloaded_historical_reasoning_indices"] = offloaded_indices(offloaded, "assistant");
    document["offloaded_tool_result_indices"] = offloaded_indices(offloaded, "tool");
    document["schema"] = 2;
  } else {
    document["evicted"] = archived_pairs(plan);
    document["offloaded_historical_reasoning"] = offloaded_pairs(offloaded, "assistant");
    document["offloaded_tool_results"] = offloaded_pairs(offloaded, "tool");
    document["schema"] = 1;
  }
  return document;
}

json indices_of(const std::vector<IndexedMessage>& pairs) {
  // Starting from an explicit array makes an empty input come out as [] and not as null.
  json indices = json::array();
  for (const auto& pair : pairs) {
    indices.push_back(pair.first);
  }
  return indices;
}

json offloaded_indices(const std::vector<IndexedMessage>& offloaded, std::string_view role) {
  json indices = json::array();
  for (const auto& [index, message] : offloaded) {
    if (has_role(message, role)) {
      indices.push_back(index);
    }
  }
  return indices;
}

}  // namespace vellumo::context
