/*
 * Reads a bounded prefix of a binary file into a string cut to the bytes that arrived.
 */
#include "agents/secret_file.h"

#include <fstream>

namespace vellumo::agents {

std::expected<std::string, SecretFileError> read_secret_file_prefix(
    const std::filesystem::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    return std::unexpected(SecretFileError::cannot_open);
  }
  std::string bytes(max_bytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than `max_bytes` sets only the eof and fail bits, so it passes here.
  if (in.bad()) {
    return std::unexpected(SecretFileError::read_failed);
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace vellumo::agents
