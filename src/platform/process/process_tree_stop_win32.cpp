#include "platform/process/process_tree_stop.h"

#include <string>
#include <utility>

#include "platform/process/find_on_path.h"
#include "platform/process/process.h"

namespace vellumo::platform {

std::expected<int, std::string> stop_process_tree(std::uint32_t pid) {
  auto program = find_on_path("taskkill.exe");
  if (!program) {
    return std::unexpected(std::string("taskkill.exe not found"));
  }
  ProcessSpec spec;
  spec.program = std::move(*program);
  spec.args = {"/PID", std::to_string(pid), "/T", "/F"};
  auto output = run_hidden_command(std::move(spec));
  if (!output) {
    return std::unexpected(std::move(output.error().text));
  }
  return output->status.code;
}

}  // namespace vellumo::platform
