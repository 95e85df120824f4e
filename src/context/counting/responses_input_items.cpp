/*
 * Rewrites a chat request as a Responses body holding just a model, input items and tools.
 * Messages pass one by one through append_message_items, which may turn one message into several
 * items or none, and tools through tool_definition. Members that are missing or of the wrong type
 * are replaced by defaults or left out instead of raising an error. The helpers only read the
 * request and build new values.
 */
#include "context/counting/responses_input_items.h"

namespace vellumo::context {

namespace {

using nlohmann::json;

constexpr std::string_view kDefaultModel = "Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1";

// The member `key` of `value`; nullptr when `value` is not an object or has no such member.
const json* member(const json& value, std::string_view key) {
  // The returned pointer leads into `value`, so it is good only while that value lives unchanged.
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// The text at `key`, or `fallback` when that is not a text.
std::string text_at(const json& value, std::string_view key, std::string_view fallback = "") {
  const json* found = member(value, key);
  return found && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

bool is_array_at(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found && found->is_array();
}

json content_part(const json& part, std::string_view role) {
  const std::string type = text_at(part, "type");
  // Already in the target form, so it is passed on with all its members.
  if (type == "input_image") return part;
  if (type == "image_url") {
    const json* image = member(part, "image_url");
    return {{"type", "input_image"}, {"image_url", image ? text_at(*image, "url") : ""}};
  }
  // Every other type lands here, and a part without a "text" string becomes an empty text part.
  // The role picks the name: "output_text" for assistant, "input_text" for the rest.
  return {{"type", role == "assistant" ? "output_text" : "input_text"},
          {"text", text_at(part, "text")}};
}

json message_content(const json* content, std::string_view role) {
  if (content && content->is_string()) return *content;
  if (content && content->is_array()) return to_responses_content_parts(*content, role);
  // Null, missing or otherwise typed content becomes an empty text, so the message still yields an
  // item.
  return "";
}

json function_call(const json& call) {
  const json* function = member(call, "function");
  const json* arguments = function ? member(*function, "arguments") : nullptr;
  // "arguments" is copied with whatever JSON type it has, while the id and the name fall back to
  // "" when they are not strings.
  return {{"type", "function_call"},
          {"call_id", text_at(call, "id")},
          {"name", function ? text_at(*function, "name") : ""},
          {"arguments", arguments ? *arguments : json("")}};
}

void append_message_items(const json& message, json& items) {
  const std::string role = text_at(message, "role", "user");
  const json* content = member(message, "content");
  const std::string text = content ? content_text(*content) : "";
  // Tested first, so a tool message is always a single output item, its content flattened to text
  // and any parts without text lost.
  if (role == "tool") {
    items.push_back({{"type", "function_call_output"},
                     {"call_id", text_at(message, "tool_call_id")},
                     {"output", text}});
    return;
  }
  // An empty "tool_calls" array does not return here; such a message yields its text, or no item
  // at all when it has none.
  if (!is_array_at(message, "tool_calls")) {
    items.push_back({{"role", role}, {"content", message_content(content, role)}});
    return;
  }
  // The text goes ahead of the calls it came with: content "Hi" with two calls gives three items,
  // the text and then the calls in order. The role is written as assistant whatever the message
  // says.
  if (!text.empty()) {
    items.push_back({{"role", "assistant"},
                     {"content", json::array({{{"type", "output_text"}, {"text", text}}})}});
  }
  for (const json& call : message["tool_calls"]) items.push_back(function_call(call));
}

json tool_definition(const json& tool) {
  const json* function = member(tool, "function");
  // A tool without a "function" member is passed on unchanged.
  if (!function) return tool;
  json converted = {{"type", "function"}};
  // Lifts the members out of "function": {"type": "function", "function": {"name": "f"}} becomes
  // {"type": "function", "name": "f"}. Absent members stay absent instead of turning null.
  for (const std::string_view key : {"name", "description", "parameters", "strict"}) {
    if (const json* value = member(*function, key)) converted[std::string(key)] = *value;
  }
  return converted;
}

}  // namespace

std::string content_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (content.is_array()) {
    // Texts are joined without a separator, so parts "a" and "b" give "ab".
    for (const json& part : content) text += text_at(part, "text");
  }
  return text;
}

json to_responses_content_parts(const json& parts, std::string_view role) {
  json converted = json::array();
  for (const json& part : parts) converted.push_back(content_part(part, role));
  return converted;
}

json to_responses_tools(const json& tools) {
  json converted = json::array();
  for (const json& tool : tools) converted.push_back(tool_definition(tool));
  return converted;
}

json to_responses_input_items(const json& request) {
  json input = json::array();
  if (is_array_at(request, "messages")) {
    for (const json& message : request["messages"]) append_message_items(message, input);
  }
  // Other request members, such as an output limit, are not carried over. Without a "messages"
  // array the input is an empty array.
  return {{"model", text_at(request, "model", kDefaultModel)},
          {"input", std::move(input)},
          {"tools",
           is_array_at(request, "tools") ? to_responses_tools(request["tools"]) : json::array()}};
}

}  // namespace vellumo::context
