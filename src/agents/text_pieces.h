#pragma once
// The two ways chat text is taken apart: a text into its lines, chat content into its text
// parts.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellumo::agents {

// The lines of `text`, split at "\n", each without a "\r" directly before its "\n". A final
// line end makes no empty line after it; the empty text has no lines. The views point into
// `text`.
std::vector<std::string_view> collect_lines(std::string_view text);

// In order, the "text" member of every element of `parts` that is an object with a string
// "text"; every other element is passed over. Not an array: no texts.
std::vector<std::string> collect_text_parts(const nlohmann::json& parts);

// `texts` joined with `separator` between neighbours.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace vellumo::agents
