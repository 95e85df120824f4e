/*
 * Cuts text greedily into short pieces and derives each id from the piece's own bytes, so no
 * vocabulary is needed and equal pieces get equal ids. For requests, prompt_text first gathers the
 * strings of the JSON body into one text, which count_tokens then runs through tokenize. No state
 * is kept between calls.
 */
#include "tokenizer.h"

#include <algorithm>

namespace vellumo::fake_engine {

namespace {

// Four bytes hold the longest UTF-8 character and just fill the 32-bit id; a larger limit would
// make token_id lose bytes.
constexpr std::size_t kMaxTokenBytes = 4;

// Bytes of the UTF-8 character that starts with `lead`; 1 for a byte that cannot start one.
std::size_t character_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Bytes 0xF5 and above also reach this line and count as single bytes, as do 0x80 to 0xC1 at the
  // end.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

std::uint32_t token_id(std::string_view piece) {
  std::uint32_t id = 0;
  // Runs from the last byte to the first, so the first ends up lowest: "ab" gives 0x6261, or
  // 25185.
  for (std::size_t i = piece.size(); i-- > 0;) {
    id = (id << 8) | static_cast<unsigned char>(piece[i]);
  }
  return id;
}

void append_text(const nlohmann::ordered_json& value, std::string& out) {
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
  } else if (value.is_array()) {
    for (const auto& item : value) append_text(item, out);
  } else if (value.is_object()) {
    // "text" is taken before "content" whatever their order in the object. The recursion handles
    // content that is itself a list of parts; numbers, booleans and nulls add nothing.
    for (const char* member : {"text", "content"}) {
      if (const auto found = value.find(member); found != value.end()) append_text(*found, out);
    }
  }
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size()) {
      const std::size_t length =
          std::min(character_length(static_cast<unsigned char>(text[end])), text.size() - end);
      // The first character is taken without this check, so each piece is non-empty and the outer
      // loop advances. "abcé" splits into "abc" and "é", because 3 + 2 bytes exceed 4.
      if (end > start && end + length - start > kMaxTokenBytes) break;
      end += length;
    }
    const std::string_view piece = text.substr(start, end - start);
    tokens.push_back(Token{token_id(piece), std::string(piece)});
    start = end;
  }
  return tokens;
}

std::uint64_t count_tokens(std::string_view text) { return tokenize(text).size(); }

std::string prompt_text(const nlohmann::ordered_json& body) {
  std::string text;
  // Strings are joined without a separator, so a token can span two messages: "Hi" and "you" make
  // "Hiyo" and "u".
  for (const char* member : {"messages", "prompt", "input"}) {
    if (const auto found = body.find(member); found != body.end()) append_text(*found, text);
  }
  return text;
}

}  // namespace vellumo::fake_engine
