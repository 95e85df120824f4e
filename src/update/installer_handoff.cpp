/*
 * Writes the installer's bytes to a new file under the updates folder and starts it, and
 * separately ends the application. start_update_installer settles the file type before touching
 * the disk and returns an error text at the first step that fails. Ending the process is a call of
 * its own, so a failed start leaves the application running.
 */
#include "update/installer_handoff.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/hashing.h"
#include "core/settings/path_text.h"
#include "platform/files/known_folders.h"
#include "platform/files/new_file.h"
#include "platform/files/private_folder.h"
#include "platform/process/installer_start.h"
#include "update/update_cache.h"

namespace vellumo::update {

namespace {

struct InstallerType {
  platform::InstallerKind kind;
  std::string_view extension;
};

// The kind of installer the download URL names: the extension of its path's last segment.
std::optional<InstallerType> installer_type(std::string_view url) {
  // The query and fragment go first, as a slash or extension inside them would mislead the search
  // below: "/dl/App.EXE?x=/a.msi" becomes "/dl/App.EXE", then "App.EXE", then "app.exe".
  url = url.substr(0, url.find_first_of("?#"));
  // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole text is the name.
  std::string name(url.substr(url.rfind('/') + 1));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.ends_with(".exe")) return InstallerType{platform::InstallerKind::exe, ".exe"};
  if (name.ends_with(".msi")) return InstallerType{platform::InstallerKind::msi, ".msi"};
  return std::nullopt;
}

Result<std::string> random_hex() {
  std::array<std::uint8_t, 8> bytes{};
  if (auto filled = random_bytes(bytes); !filled) return fail(std::move(filled.error()));
  std::string hex;
  // Two digits a byte, zero-padded: 10 becomes "0a", and eight bytes give 16 characters.
  for (const std::uint8_t byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

}  // namespace

Result<void> start_update_installer(const core::AppUpdateRelease& release,
                                    std::string_view installer) {
  const auto type = installer_type(release.update.download_url);
  if (!type) return fail("The update installer must be an .exe or .msi file");
  auto updates = updates_dir();
  if (!updates) return fail(std::move(updates.error()));
  const std::filesystem::path folder = *updates / "install";
  if (auto created = platform::create_private_folders(folder); !created) {
    return fail(std::move(created.error()));
  }
  auto unique = random_hex();
  if (!unique) return fail(std::move(unique.error()));
  const std::filesystem::path file =
      folder / fmt::format("Vellumo-{}-{}-{}{}", file_safe_version(release.version),
                           platform::process_id(), *unique, type->extension);
  if (auto written = platform::create_new_file(file, installer); !written) {
    std::error_code ignored;
    // A file that already existed was not made by this call, so it is left in place; a partly
    // written one is removed.
    if (!written.error().already_exists) std::filesystem::remove(file, ignored);
    return fail("Cannot write the update installer " + core::path_to_utf8_lossy(file) + ": " +
                written.error().reason);
  }
  if (auto started = platform::start_installer(file, type->kind); !started) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return fail(std::move(started.error()));
  }
  return {};
}

void end_application_for_update(core::AppUpdateState& state) {
  // An empty exit function gives false without being called, which leads to the direct exit below.
  const auto delivered =
      state.exit_application.with([](const core::ApplicationExit& exit) { return exit && exit(); });
  if (delivered && *delivered) return;
  // _Exit() runs no destructors or atexit handlers and need not flush stdio, so buffered output is
  // written out first.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vellumo::update
