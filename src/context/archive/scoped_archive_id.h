#pragma once
// Names of scoped archive files: 32 lowercase hex digits, content-derived when the archive has
// a scope (so the same archive is never stored twice), random otherwise.
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::context {

// The first 16 bytes, in hex, of SHA-256 over "Vellumo/scoped-archive/v1", one zero byte, the
// scope's length in bytes as a 64-bit little-endian integer, the scope and the payload.
std::string scoped_archive_id(std::string_view scope, std::string_view payload);

// 16 bytes of the operating system's secure random source, in hex. Error: the random source's
// text when it has no entropy.
Result<std::string> random_archive_id();

}  // namespace vellumo::context
