#pragma once
// The one reader of JSON text that comes from outside the process: request bodies, answers of
// engines and other peers, lines of their logs, arguments from the window's page, files.
//
// Every later step may walk a parsed value recursively (copies, dump(), the character counts),
// so the nesting a reader accepts bounds the stack those steps need: text nested deeper than
// kMaxJsonDepth is refused while it is parsed, before any value of that depth exists. A raw
// NUL byte is refused too: nlohmann's lexer would take it for the end of the input and accept
// whatever follows it unread.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo {

// The deepest nesting of arrays and objects accepted; `[[1]]` is nested 2 deep.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one whole JSON document (white space around it allowed). A repeated key keeps its last
// value. Errors: "NUL byte at offset <n>", "nesting deeper than 512 levels", or the parser's
// message as it gives it ("[json.exception.parse_error.101] parse error at line 1, ...").
// Safe to call from any thread; it never throws a parse error.
Result<nlohmann::json> parse_json_input(std::string_view text);

// The event handler behind parse_json_input(), for a reader that checks more while it parses:
// derive from it, hide an event function (sax_parse calls the handler's own type, so no
// function is virtual), call the base one from the new one, and stop() to refuse. Run it with
// parse_json_with(). One parse per reader.
class JsonInputReader : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  // The parsed value goes into `result` (complete only when the parse succeeded).
  // REQUIRES: `result` outlives the reader.
  explicit JsonInputReader(nlohmann::json& result);

  bool start_object(std::size_t elements);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();

  // Called by the parser for text that is not JSON: stops with the parser's message.
  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Exception& error) {
    return stop(error.what());
  }

  // Refuses `text` with a NUL byte in it; answers whether the parse may go on.
  bool accept_text(std::string_view text);

  // Why the reader stopped; empty while it has not.
  const std::string& error() const { return error_; }

 protected:
  // Ends the parse with `reason` as its error; always answers false (the parser's "stop").
  bool stop(std::string reason);

 private:
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

  // One more array or object opens; stops the parse when that is one too deep.
  bool enter();

  std::size_t depth_ = 0;  // arrays and objects open
  std::string error_;
};

// Parses the whole of `text` with a new `Reader` (JsonInputReader or a class derived from it).
// Answers the value, or the reader's error() when the text was not one JSON document the
// reader accepted.
template <class Reader>
Result<nlohmann::json> parse_json_with(std::string_view text) {
  nlohmann::json value;
  Reader reader(value);
  if (!reader.accept_text(text) || !nlohmann::json::sax_parse(text, &reader)) {
    return fail(reader.error());
  }
  return value;
}

}  // namespace vellumo
