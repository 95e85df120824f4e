/*
 * Turns a scope and a payload into a repeatable file name by hashing them, or draws a name from
 * random bytes; both ways end in 16 bytes printed as hex.
 */
#include "context/archive/scoped_archive_id.h"

#include <array>
#include <cstdint>
#include <span>

#include "base/hashing.h"

namespace vellumo::context {

namespace {
constexpr std::size_t id_bytes = 16;
// The domain tag, with its terminating zero byte.
constexpr std::string_view id_domain{"Vellumo/scoped-archive/v1\0", 26};
}  // namespace

std::string scoped_archive_id(std::string_view scope, std::string_view payload) {
  Sha256Stream stream;
  stream.update(id_domain);
  // The length goes in before the scope so that scope "ab" with payload "c" cannot feed the hash
  // the same bytes as "a" with "bc". A 300-byte scope gives 2c 01 and six zero bytes.
  std::array<char, 8> length{};
  for (std::size_t i = 0; i < length.size(); ++i) {
    length[i] = static_cast<char>((static_cast<std::uint64_t>(scope.size()) >> (8 * i)) & 0xff);
  }
  stream.update(std::string_view(length.data(), length.size()));
  stream.update(scope);
  stream.update(payload);
  const Sha256Digest digest = stream.finish();
  return to_hex(std::span<const std::uint8_t>(digest.data(), id_bytes));
}

Result<std::string> random_archive_id() {
  std::array<std::uint8_t, id_bytes> bytes{};
  if (auto drawn = random_bytes(bytes); !drawn) {
    return fail(drawn.error());
  }
  return to_hex(bytes);
}

}  // namespace vellumo::context
