#include "context/counting/compact_text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/json_write.h"

namespace vellumo::context {

namespace {

using nlohmann::json;

// Collects the text into a string.
class TextSink {
 public:
  explicit TextSink(std::string& out) : out_(out) {}
  void add(std::string_view piece) { out_.append(piece); }

 private:
  std::string& out_;
};

// Feeds the text to SHA-256: short pieces are gathered first, so that the hash is updated
// once per block and not once per bracket or comma.
class HashSink {
 public:
  void add(std::string_view piece) {
    if (used_ + piece.size() > buffer_.size()) flush();
    if (piece.size() >= buffer_.size() / 2) {
      stream_.update(piece);
      return;
    }
    piece.copy(buffer_.data() + used_, piece.size());
    used_ += piece.size();
  }

  Sha256Digest finish() {
    flush();
    return stream_.finish();
  }

 private:
  void flush() {
    stream_.update(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

  Sha256Stream stream_;
  std::array<char, 8192> buffer_{};
  std::size_t used_ = 0;
};

// Bytes are checked eight at a time, as the bytes of one 64-bit word.
constexpr std::size_t kWord = sizeof(std::uint64_t);
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

std::uint64_t word_at(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, kWord);
  return word;
}

// Non-zero when some byte of `word` is below `limit` (at most 0x80).
constexpr std::uint64_t has_byte_below(std::uint64_t word, std::uint64_t limit) {
  return (word - kOnes * limit) & ~word & kHighBits;
}

// An ASCII byte the serializer writes as itself.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

bool is_plain_word(std::uint64_t word) {
  return ((word & kHighBits) | has_byte_below(word, 0x20) |
          has_byte_below(word ^ (kOnes * '"'), 1) | has_byte_below(word ^ (kOnes * '\\'), 1)) == 0;
}

// The first byte from `from` on that is not plain; text.size() when there is none.
std::size_t next_escape(std::string_view text, std::size_t from) {
  std::size_t at = from;
  while (at + kWord <= text.size() && is_plain_word(word_at(text.data() + at))) at += kWord;
  while (at < text.size() && is_plain(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

bool is_ascii(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t at = 0;
  for (; at + kWord <= text.size(); at += kWord) high |= word_at(text.data() + at);
  for (; at < text.size(); ++at) high |= static_cast<unsigned char>(text[at]);
  return (high & kHighBits) == 0;
}

// The escape of an ASCII byte that is not plain, as the serializer writes it: the short forms,
// else \u00XX in lower-case hex (the other control characters, all below 0x20).
std::string_view ascii_escape(unsigned char c, std::array<char, 6>& spare) {
  static constexpr char kDigits[] = "0123456789abcdef";
  switch (c) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    default:
      spare = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 0x0f]};
      return {spare.data(), spare.size()};
  }
}

// A string, its runs of plain bytes copied whole; false, with nothing written, for a string with
// bytes beyond ASCII, whose UTF-8 handling is the serializer's own (its replacement of invalid
// sequences included).
template <class Sink>
bool write_ascii_string(std::string_view text, Sink& sink) {
  std::size_t at = next_escape(text, 0);
  if (at < text.size() && !is_ascii(text.substr(at))) return false;
  sink.add("\"");
  std::array<char, 6> spare{};
  std::size_t run = 0;
  for (; at < text.size(); at = next_escape(text, at + 1)) {
    sink.add(text.substr(run, at - run));
    sink.add(ascii_escape(static_cast<unsigned char>(text[at]), spare));
    run = at + 1;
  }
  sink.add(text.substr(run));
  sink.add("\"");
  return true;
}

template <class Sink>
void write_key(const std::string& key, Sink& sink) {
  if (!write_ascii_string(key, sink)) sink.add(to_compact(json(key)));
}

template <class Sink>
void write(const json& value, Sink& sink);

// An object whose member values `write_member` writes.
template <class Sink, class MemberWriter>
void write_members(const json::object_t& members, Sink& sink, MemberWriter write_member) {
  sink.add("{");
  bool first = true;
  for (const auto& [key, member] : members) {
    if (!first) sink.add(",");
    first = false;
    write_key(key, sink);
    sink.add(":");
    write_member(key, member);
  }
  sink.add("}");
}

template <class Sink>
void write_object(const json::object_t& members, Sink& sink) {
  write_members(members, sink,
                [&sink](const std::string&, const json& member) { write(member, sink); });
}

template <class Sink>
void write_array(std::span<const json> elements, Sink& sink) {
  sink.add("[");
  for (std::size_t at = 0; at < elements.size(); ++at) {
    if (at > 0) sink.add(",");
    write(elements[at], sink);
  }
  sink.add("]");
}

// Strings with bytes beyond ASCII, numbers and literals are written by the serializer itself.
template <class Sink>
void write(const json& value, Sink& sink) {
  if (value.is_object()) return write_object(value.get_ref<const json::object_t&>(), sink);
  if (value.is_array()) return write_array(value.get_ref<const json::array_t&>(), sink);
  if (value.is_string() && write_ascii_string(value.get_ref<const std::string&>(), sink)) return;
  sink.add(to_compact(value));
}

}  // namespace

void append_compact(const json& value, std::string& out) {
  TextSink sink(out);
  write(value, sink);
}

Sha256Digest compact_digest(const json& value) {
  HashSink sink;
  write(value, sink);
  return sink.finish();
}

Sha256Digest compact_array_digest(std::span<const json> elements) {
  HashSink sink;
  write_array(elements, sink);
  return sink.finish();
}

std::string compact_request_text(const json& request,
                                 std::span<const std::string* const> messages) {
  std::size_t size = 256;
  for (const std::string* message : messages) size += message->size() + 1;
  std::string out;
  out.reserve(size);
  TextSink sink(out);
  write_members(request.get_ref<const json::object_t&>(), sink,
                [&](const std::string& key, const json& member) {
                  if (key != "messages") return write(member, sink);
                  sink.add("[");
                  for (std::size_t at = 0; at < messages.size(); ++at) {
                    if (at > 0) sink.add(",");
                    sink.add(*messages[at]);
                  }
                  sink.add("]");
                });
  return out;
}

}  // namespace vellumo::context
