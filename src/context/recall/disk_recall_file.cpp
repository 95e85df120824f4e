/*
 * Reads and checks a conversation's stored turns, and supplies the digest and the lock that
 * commits build on. The reader takes a file whole or not at all: one entry of the wrong shape
 * makes the read fail.
 */
#include "context/recall/disk_recall_file.h"

#include "base/hashing.h"
#include "base/json_input.h"
#include "base/json_write.h"
#include "context/archive/bounded_file_read.h"

namespace vellumo::context {

using nlohmann::json;

Result<std::vector<json>> read_disk_recall_file(const std::filesystem::path& path) {
  // The extra byte tells a file of exactly 8 MiB, which is accepted, from a longer one without
  // reading the rest.
  auto bytes = read_file_at_most(path, kDiskRecallFileLimit + 1);
  if (!bytes) {
    if (bytes.error() == FileReadFailure::not_found) {
      return std::vector<json>{};
    }
    return fail("Disk recall read failed");
  }
  if (bytes->size() > kDiskRecallFileLimit) {
    return fail("Disk recall session quota exceeded");
  }
  auto document = parse_json_input(*bytes);
  if (!document) {
    return fail("Invalid disk recall archive");
  }
  const auto schema = document->is_object() ? document->find("schema") : document->end();
  // The integer test is needed besides the comparison, because the JSON library treats 1.0 as
  // equal to 1.
  if (!document->is_object() || schema == document->end() || !schema->is_number_integer() ||
      *schema != 1) {
    return fail("Unsupported disk recall schema");
  }
  const auto turns = document->find("turns");
  if (turns == document->end() || !turns->is_array()) {
    return fail("Invalid disk recall turns");
  }
  std::vector<json> stored;
  stored.reserve(turns->size());
  for (auto& turn : *turns) {
    if (!turn.is_array()) {
      return fail("Invalid disk recall turns");
    }
    stored.push_back(std::move(turn));
  }
  return stored;
}

// Stored and new turns must be encoded alike to match; any change in content or message order
// gives a different digest.
std::string turn_digest(const json& messages) { return sha256_hex(to_compact(messages)); }

Guarded<std::monostate>& disk_recall_lock() {
  static Guarded<std::monostate> lock("Disk recall lock failed");
  return lock;
}

}  // namespace vellumo::context
