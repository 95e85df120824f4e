/*
 * Builds a delta document that stores only the messages added since the scope's last full archive.
 * It looks up the registered base, reads its file again, checks the digest and compares the
 * messages, then rebuilds the request from the result as a last proof. Any check that fails gives
 * none, and the caller then stores the full document, so giving up costs space but loses nothing.
 * It has to run under archive_lock, because find_archive_base takes the registry mutex.
 */
#include "context/archive/scoped_archive_envelope.h"

#include <system_error>

#include "base/hashing.h"
#include "base/json_input.h"
#include "base/json_write.h"
#include "context/archive/archive_base_registry.h"
#include "context/archive/bounded_file_read.h"
#include "context/archive/scoped_archive_document.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The bytes of the base file, when it is a regular file within the limit whose digest is
// still the registered one.
std::optional<std::string> read_base_bytes(const fs::path& path, const ArchiveBaseEntry& base) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // The size is checked before reading, so an oversized file is refused without loading it. The
  // second look at `error` covers a failure of file_size itself.
  if (error || !fs::is_regular_file(status) || fs::file_size(path, error) > kArchiveBaseFileLimit ||
      error) {
    return std::nullopt;
  }
  // One byte beyond the limit is asked for, so a file that grew after the size check shows up as
  // too long instead of being cut to fit.
  auto bytes = read_file_at_most(path, kArchiveBaseFileLimit + 1);
  if (!bytes || bytes->size() > kArchiveBaseFileLimit || sha256(*bytes) != base.digest) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

// The base document's first `count` messages, when it is a full document holding exactly
// that many and each equals the message at the same position of `messages`.
bool base_is_prefix(const json& base, const json& messages, std::uint64_t count) {
  // Only schemas 1 and 2 hold a whole request under "original". Refusing the rest means a delta
  // never builds on another delta, so a rebuild needs just one base file.
  const auto schema = base.is_object() ? base.find("schema") : base.end();
  if (!base.is_object() || schema == base.end() || !schema->is_number_integer() ||
      (*schema != 1 && *schema != 2)) {
    return false;
  }
  const auto original = base.find("original");
  if (original == base.end() || !original->is_object()) {
    return false;
  }
  const auto stored = original->find("messages");
  if (stored == original->end() || !stored->is_array() || stored->size() != count) {
    return false;
  }
  // `messages` must hold at least `count` elements, since indexing a const array past its end is
  // undefined; the caller's size test ensures it.
  for (std::size_t i = 0; i < count; ++i) {
    if ((*stored)[i] != messages[i]) {
      return false;
    }
  }
  return true;
}

// The request a schema-3 document stands for, given the base's messages.
json rebuild_request(const json& envelope, const json& base_messages) {
  json request = envelope["original_envelope"];
  json messages = base_messages;
  for (const auto& message : envelope["appended_messages"]) {
    messages.push_back(message);
  }
  // Object keys are kept sorted, so putting "messages" back last does not affect the comparison
  // with the original.
  request["messages"] = std::move(messages);
  return request;
}

}  // namespace

std::optional<json> build_scoped_archive_envelope(const fs::path& folder, const json& full_document,
                                                  const ArchivedPlan& plan,
                                                  const std::vector<IndexedMessage>& offloaded,
                                                  std::string_view scope) {
  const auto base = find_archive_base(folder, scope);
  const json& original = full_document["original"];
  if (!base || !original.is_object() || !original.contains("messages")) {
    return std::nullopt;
  }
  const json& messages = original["messages"];
  // At least one new message is needed: with a base of 10 messages, a request of 10 or fewer gets
  // a full document.
  if (!messages.is_array() || messages.size() <= base->message_count) {
    return std::nullopt;
  }
  const auto bytes = read_base_bytes(folder / (base->archive_id + ".json"), *base);
  if (!bytes) {
    return std::nullopt;
  }
  const auto parsed = parse_json_input(*bytes);
  // An edit to any earlier message ends the delta here, even when later messages were only
  // appended.
  if (!parsed || !base_is_prefix(*parsed, messages, base->message_count)) {
    return std::nullopt;
  }
  const auto prefix = static_cast<std::ptrdiff_t>(base->message_count);
  // With a base of 10 and a request of 12 messages, this copies positions 10 and 11.
  const json appended(messages.begin() + prefix, messages.end());
  const std::string encoded_request = to_compact(original);
  // The added messages may take at most a quarter of the request: for 4000 encoded bytes, up to
  // 1000. The same encoding is hashed below, so "original_sha256" covers the compact form of the
  // parsed request, not the bytes the client sent.
  if (to_compact(appended).size() > encoded_request.size() / 4) {
    return std::nullopt;
  }
  json envelope_request = original;
  envelope_request.erase("messages");
  json envelope = {
      {"after_tokens", plan.input_tokens_after},
      {"appended_messages", appended},
      {"base_archive_id", base->archive_id},
      {"base_sha256", sha256_hex(*bytes)},
      {"batch_recovery", full_document["batch_recovery"]},
      {"before_tokens", plan.input_tokens_before},
      {"evicted_indices", indices_of(plan.archived)},
      {"offloaded_historical_reasoning_indices", offloaded_indices(offloaded, "assistant")},
      {"offloaded_tool_result_indices", offloaded_indices(offloaded, "tool")},
      {"original_envelope", std::move(envelope_request)},
      {"original_sha256", sha256_hex(encoded_request)},
      {"output_budget", plan.output_tokens},
      {"prefix_messages", base->message_count},
      {"schema", 3}};
  // Parentheses matter: with braces, the json library may wrap the array in another array.
  const json base_messages((*parsed)["original"]["messages"]);
  // The proof uses the envelope's own fields, so a mistake in splitting or copying the request
  // leads to a full document instead of an archive that cannot be restored.
  if (rebuild_request(envelope, base_messages) != original) {
    return std::nullopt;
  }
  return envelope;
}

}  // namespace vellumo::context
