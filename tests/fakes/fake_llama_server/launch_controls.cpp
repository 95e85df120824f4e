/*
 * Reads the engine's controls from environment variables and writes the launch record as one line
 * of JSON. An unset and an empty variable are treated alike throughout, and only the port is
 * checked for its form here.
 */
#include "launch_controls.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/files/known_folders.h"

// Declared outside the namespace on purpose: inside, it would name a different variable from the
// POSIX one.
extern char** environ;

namespace vellumo::fake_engine {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

Result<LaunchControls> read_launch_controls() {
  LaunchControls controls{.scenario_path = env_text("FAKE_LLAMA_SERVER_SCENARIO"),
                          .launch_record_path = env_text("FAKE_LLAMA_SERVER_LAUNCH_RECORD"),
                          .fail_with = env_text("FAKE_LLAMA_SERVER_FAIL_WITH")};
  if (const auto port = env_text("FAKE_LLAMA_SERVER_LISTEN_PORT")) {
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    // Both checks are needed: "70000" fails as out of range for 16 bits, while "80x" parses as 80
    // and is caught by the unread "x".
    if (error != std::errc{} || end != port->data() + port->size()) {
      return fail("Invalid FAKE_LLAMA_SERVER_LISTEN_PORT: " + *port);
    }
    controls.listen_port = value;
  }
  return controls;
}

Result<void> write_launch_record(const std::filesystem::path& path,
                                 const std::vector<std::string>& argv) {
  nlohmann::json env = nlohmann::json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Splits at the first equals sign, so "A=b=c" is stored as A with the value "b=c".
    const auto equals = text.find('=');
    if (equals != std::string_view::npos) {
      env[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
  }
  const nlohmann::json record{{"argv", argv}, {"env", env}, {"pid", platform::process_id()}};
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // Arguments and variables may hold bytes that are not UTF-8; the default handler would throw on
  // them.
  file << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Also catches a file that could not be opened, since the stream is then already in a failed
  // state.
  if (!file.flush()) return fail("Cannot write the launch record " + path.string());
  return {};
}

}  // namespace vellumo::fake_engine
