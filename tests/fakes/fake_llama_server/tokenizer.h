#pragma once
// The test engine's tokenizer. A token is up to 4 bytes of text, never splitting a UTF-8
// character (so ASCII text of n bytes is n/4 tokens, rounded up); its id is its bytes read as
// a little-endian number. Token counts of requests are counts of this tokenizer.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::fake_engine {

struct Token {
  std::uint32_t id = 0;
  std::string piece;
};

std::vector<Token> tokenize(std::string_view text);

std::uint64_t count_tokens(std::string_view text);

// The text a generation request gives the model: every string, in order, of the body's
// "messages", "prompt" and "input" members, where strings are taken from arrays and from the
// "content" and "text" members of objects (so roles, names and tool schemas do not count).
std::string prompt_text(const nlohmann::ordered_json& body);

}  // namespace vellumo::fake_engine
