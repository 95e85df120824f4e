#pragma once
// The tokenizer metadata of a GGUF file, as texts that compare across value types.
#include <filesystem>
#include <istream>
#include <map>
#include <string>

#include "base/error.h"

namespace vellumo::catalog {

// Key → value text for the keys of interest the file has: "general.architecture" and
// "tokenizer.ggml." + "model", "pre", "tokens", "merges", "token_type", "eos_token_id",
// "bos_token_id". A string is its text (invalid UTF-8 replaced by U+FFFD); a fixed-width value
// its little-endian bytes as a number in lower-case hexadecimal without leading zeros; an
// array "<count>:<16 hex digits>", a SipHash-1-3 fingerprint of its elements under the zero
// key. A key given twice keeps its last value.
using TokenizerMetadata = std::map<std::string, std::string>;

// Reads the header and metadata of the file at `path`; the tensor infos are not read. Large
// arrays are hashed as they are read, so memory stays at one string. Errors: "Cannot open
// draft/target GGUF: <why>", the header texts of the GGUF readers, "Suspicious GGUF metadata
// entry count" (more than 100,000 entries), the string texts of GgufStream, "Invalid GGUF
// metadata key", "Unsupported GGUF scalar metadata type" (a type above 12), "Suspicious GGUF
// tokenizer array" (above 2,000,000 elements), "Unsupported GGUF array element type" (9 or
// above 12), and the system's text for a short read. Blocking; any thread.
Result<TokenizerMetadata> read_gguf_tokenizer_metadata(const std::filesystem::path& path);

// The same on an open stream positioned at its start.
Result<TokenizerMetadata> read_gguf_tokenizer_metadata_from(std::istream& in);

}  // namespace vellumo::catalog
