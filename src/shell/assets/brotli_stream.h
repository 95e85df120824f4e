#pragma once
// Decompressing one raw brotli stream (RFC 7932).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vellumo::shell {

// The bytes `stream` decompresses to, read and written through buffers of 4,096 bytes into an
// output that starts with room for as many bytes as the stream has. None when the stream is
// not one whole, valid brotli stream (corrupt, cut short, or followed by other bytes).
// Pure; any thread.
std::optional<std::string> decompress_brotli(std::span<const std::uint8_t> stream);

}  // namespace vellumo::shell
