/*
 * Resolves the ledger's folder by trying the bases in order and appending fixed subfolders;
 * nothing is created for the ledger here.
 */
#include "agents/continuity.h"

#include "platform/files/known_folders.h"

namespace vellumo::agents {

namespace {
Result<std::filesystem::path> continuity_base_dir() {
  if (auto local = platform::local_app_data_dir()) {
    return *local;
  }
  // Reached only without a local data folder; the private temporary folder is requested last, as
  // only that step returns an error.
  if (auto xdg = platform::env_value("XDG_DATA_HOME")) {
    return std::filesystem::path(*xdg);
  }
  auto temp = platform::private_temp_dir();
  if (!temp) {
    return fail(temp.error());
  }
  return *temp / "vellumo-user";
}
}  // namespace

Result<std::filesystem::path> continuity_data_dir() {
  auto base = continuity_base_dir();
  if (!base) {
    return base;
  }
  return *base / "Vellumo" / "agent-continuity";
}

}  // namespace vellumo::agents
