// The orphan scan on POSIX: the process table from /proc, matched and stopped here, each
// result written as the line the Windows script would write.
#include "engine/process/orphan_scan.h"

#include <charconv>
#include <regex>
#include <system_error>

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "platform/process/process_table_posix.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;
using platform::posix::ProcessEntry;

constexpr std::string_view kMoktalServe = "moktal-serve.exe";
constexpr std::string_view kStagedFolderPrefix = "moktal-all-";

// The options as separate words, as the Windows script matches them; "--port=11436" is not.
const std::regex& host_pattern() {
  static const std::regex pattern(R"((?:^|\s)--host\s+127\.0\.0\.1(?=\s|$))", std::regex::icase);
  return pattern;
}

const std::regex& port_pattern() {
  static const std::regex pattern(R"((?:^|\s)--port\s+(\d+)(?=\s|$))", std::regex::icase);
  return pattern;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         core::equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The port of a command line bound to 127.0.0.1, or none.
std::optional<unsigned> loopback_port(const std::string& command_line) {
  std::smatch port;
  if (!std::regex_search(command_line, host_pattern()) ||
      !std::regex_search(command_line, port, port_pattern())) {
    return std::nullopt;
  }
  unsigned value = 0;
  const std::string digits = port[1].str();
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

bool in_engine_range(unsigned port) { return port >= kFirstOrphanPort && port <= kLastOrphanPort; }

// The targets as the kernel names executables: links and ".." resolved.
struct ScanPlaces {
  std::string managed_engine;  // empty when it cannot be resolved
  std::string staged_prefix;   // "<staged folder>/moktal-all-"; empty likewise
};

ScanPlaces resolve_places(const OrphanScanTargets& targets) {
  std::error_code engine_error;
  std::error_code staged_error;
  const fs::path engine = fs::weakly_canonical(targets.managed_engine, engine_error);
  const fs::path staged = fs::weakly_canonical(targets.staged_moktal_dir, staged_error);
  return {.managed_engine = engine_error ? std::string() : engine.native(),
          .staged_prefix = staged_error ? std::string() : (staged / kStagedFolderPrefix).native()};
}

// One engine program: where it must live and which ports it may hold.
struct EngineKind {
  bool (*at_managed_place)(const ProcessEntry& process, const ScanPlaces& places);
  bool (*accepts_port)(unsigned port);
};

bool is_managed_llama_server(const ProcessEntry& process, const ScanPlaces& places) {
  return !places.managed_engine.empty() &&
         core::equals_ignoring_ascii_case(process.executable.native(), places.managed_engine);
}

// The folder is compared as text, never made into a pattern.
bool is_staged_moktal(const ProcessEntry& process, const ScanPlaces& places) {
  return !places.staged_prefix.empty() && process.executable.filename() == kMoktalServe &&
         starts_with_ignoring_case(process.executable.native(), places.staged_prefix);
}

const EngineKind kEngineKinds[] = {
    {is_managed_llama_server, in_engine_range},
    {is_staged_moktal,
     [](unsigned port) { return in_engine_range(port) || port == kMoktalOrphanPort; }},
};

}  // namespace

Result<std::string> run_orphan_scan(const OrphanScanTargets& targets) {
  const auto table = platform::posix::list_processes();
  if (!table) {
    return fail(kOrphanScanUnavailable);
  }
  const ScanPlaces places = resolve_places(targets);
  std::string lines;
  for (const EngineKind& kind : kEngineKinds) {
    for (const ProcessEntry& process : *table) {
      const auto port = loopback_port(process.command_line);
      if (!kind.at_managed_place(process, places) || !port || !kind.accepts_port(*port) ||
          !platform::posix::parent_has_exited(process, *table)) {
        continue;
      }
      const auto stopped = platform::posix::kill_process(process.pid);
      lines += stopped ? fmt::format("STOPPED:{}\n", process.pid)
                       : fmt::format("ERROR:{}:{}\n", process.pid, stopped.error());
    }
  }
  return lines;
}

}  // namespace vellumo::engine
