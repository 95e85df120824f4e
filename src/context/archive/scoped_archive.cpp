#include "context/archive/scoped_archive.h"

#include <system_error>
#include <variant>

#include "base/guarded.h"
#include "base/json_input.h"
#include "base/json_write.h"
#include "base/saturating.h"
#include "context/archive/archive_base_registry.h"
#include "context/archive/archive_quota.h"
#include "context/archive/bounded_file_read.h"
#include "context/archive/folder_file_bytes.h"
#include "context/archive/scoped_archive_document.h"
#include "context/archive/scoped_archive_envelope.h"
#include "context/archive/scoped_archive_id.h"
#include "context/counting/image_parts.h"
#include "platform/files/durable_file.h"
#include "platform/files/private_folder.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint64_t input_limit = 8 * kMiB;
constexpr std::uint64_t input_limit_with_images = 32 * kMiB;
constexpr std::uint64_t record_limit = 8 * kMiB;
constexpr std::uint64_t record_limit_with_images = 33 * kMiB;

// Serialises every archive write of the process for the whole of its folder work: the
// identity check, the quota sum and the write see no other writer. The archive base
// registry's mutex may be taken while this is held, never the other way round.
Guarded<std::monostate>& archive_lock() {
  static Guarded<std::monostate> lock("Archive lock unavailable");
  return lock;
}

// What the identity check found at the archive's final path.
enum class StoredAs { absent, same };

Result<StoredAs> check_identity(const fs::path& path, std::string_view payload) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) {
    return StoredAs::absent;
  }
  if (error) {
    return fail("Could not inspect scoped archive");
  }
  const std::string collision = "Scoped archive identity collision or invalid existing archive";
  if (!fs::is_regular_file(status) || fs::file_size(path, error) != payload.size() || error) {
    return fail(collision);
  }
  const auto stored = read_file_at_most(path, payload.size() + 1);
  if (!stored || *stored != payload) {
    return fail(collision);
  }
  return StoredAs::same;
}

// Removes what crashed writes left, then refuses a payload that would take the folder past
// its quota (a quota exactly reached is accepted).
Result<void> check_quota(const fs::path& folder, std::uint64_t payload_size) {
  platform::remove_durable_write_leftovers(folder);
  const auto used = folder_file_bytes(folder);
  if (!used) {
    return fail("Could not enumerate sliding archive");
  }
  const std::uint64_t quota = archive_quota_for(folder);
  if (saturating_add(*used, payload_size) > quota) {
    return fail(archive_quota_message(*used, quota));
  }
  return {};
}

// The encoded delta document of a scoped archive, when there is one and it is less than half
// the full document; none means the full document is stored.
std::optional<std::string> encoded_delta(const fs::path& folder, const json& full_document,
                                         const std::string& full, const ArchivedPlan& plan,
                                         const std::vector<IndexedMessage>& offloaded,
                                         std::string_view scope) {
  const auto envelope =
      build_scoped_archive_envelope(folder, full_document, plan, offloaded, scope);
  if (!envelope) {
    return std::nullopt;
  }
  std::string encoded = to_compact(*envelope);
  if (encoded.size() >= full.size() / 2) {
    return std::nullopt;
  }
  return encoded;
}

// A scoped full document becomes its scope's base for later delta documents.
void register_as_base(const fs::path& folder, std::string_view scope, const std::string& id,
                      const json& full_document, const std::string& full) {
  const json& original = full_document["original"];
  const auto messages = original.find("messages");
  if (messages != original.end() && messages->is_array()) {
    register_archive_base(folder, scope, id, full, messages->size());
  }
}

// The steps that run under archive_lock: folder, payload, name, identity, quota, write and
// registration.
Result<std::string> store_archive(const fs::path& folder, const json& full_document,
                                  const std::string& full, const ArchivedPlan& plan,
                                  const std::vector<IndexedMessage>& offloaded,
                                  std::optional<std::string_view> scope) {
  if (!platform::create_private_folders(folder)) {
    return fail("Could not create sliding archive directory");
  }
  const auto delta =
      scope ? encoded_delta(folder, full_document, full, plan, offloaded, *scope) : std::nullopt;
  const std::string& payload = delta ? *delta : full;
  auto id = scope ? Result<std::string>(scoped_archive_id(*scope, payload)) : random_archive_id();
  if (!id) {
    return fail("Archive write failed; no messages were removed");
  }
  const fs::path path = folder / (*id + ".json");
  auto stored = scope ? check_identity(path, payload) : Result<StoredAs>(StoredAs::absent);
  if (!stored) {
    return fail(stored.error());
  }
  if (*stored == StoredAs::absent) {
    if (auto room = check_quota(folder, payload.size()); !room) {
      return fail(room.error());
    }
    if (!platform::write_file_durably(path, payload)) {
      return fail("Archive write failed; no messages were removed");
    }
  }
  if (scope && !delta) {
    register_as_base(folder, *scope, *id, full_document, full);
  }
  return id;
}

}  // namespace

Result<std::string> write_scoped_archive(const fs::path& archive_dir,
                                         std::string_view original_body, const ArchivedPlan& plan,
                                         const std::vector<IndexedMessage>& offloaded,
                                         std::optional<std::string_view> scope) {
  const auto original = parse_json_input(original_body);
  if (!original) {
    return fail("Invalid archive JSON");
  }
  const bool with_images = count_request_images(*original) > 0;
  if (original_body.size() > (with_images ? input_limit_with_images : input_limit)) {
    return fail("Sliding archive exceeds bounded input limit");
  }
  const json full_document = full_archive_document(*original, plan, offloaded, with_images);
  const std::string full = to_compact(full_document);
  if (full.size() > (with_images ? record_limit_with_images : record_limit)) {
    return fail("Sliding archive exceeds bounded record limit");
  }
  auto stored = archive_lock().with([&](std::monostate&) {
    return store_archive(archive_dir, full_document, full, plan, offloaded, scope);
  });
  if (!stored) {
    return fail(stored.error());
  }
  return std::move(*stored);
}

}  // namespace vellumo::context
