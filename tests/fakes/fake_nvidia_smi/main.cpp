// A stand-in for NVIDIA's nvidia-smi. It answers the queries the application makes from the
// scenario folder named by FAKE_NVIDIA_SMI_SCENARIO, by query kind:
//   <kind>.stdout    printed on standard output (missing: nothing)
//   <kind>.exit      the exit code as decimal text (missing: 0)
//   <kind>.delay_ms  milliseconds slept before answering (missing: 0)
// and records each run: its arguments as one JSON array per line appended to argv.log, and
// its process id in <kind>.pid (written before the delay). Kinds: "sensors", "memory" and
// "inventory" by the --query-gpu value, "free" for GPU 0's free memory alone ("-i 0
// --query-gpu=memory.free"), "list" for -L. Anything else, or no scenario folder,
// prints a message on standard error and exits with 9.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

constexpr int kUsageError = 9;
constexpr std::string_view kFormat = "--format=csv,noheader,nounits";

const std::map<std::string, std::string, std::less<>> kQueryKinds = {
    {"--query-gpu=uuid,name,temperature.gpu,utilization.gpu,memory.used,memory.total,"
     "clocks_throttle_reasons.sw_thermal_slowdown,clocks_throttle_reasons.hw_thermal_slowdown,"
     "clocks.gr,clocks.mem,power.limit,power.min_limit,power.max_limit,memory.free",
     "sensors"},
    {"--query-gpu=uuid,name,memory.total,memory.free", "memory"},
    {"--query-gpu=uuid,name,memory.total,memory.used,memory.free", "inventory"},
};

std::optional<std::string> query_kind(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "-L") {
    return "list";
  }
  if (args.size() == 4 && args[0] == "-i" && args[1] == "0" &&
      args[2] == "--query-gpu=memory.free" && args[3] == kFormat) {
    return "free";
  }
  if (args.size() != 2 || args[1] != kFormat) {
    return std::nullopt;
  }
  const auto found = kQueryKinds.find(args[0]);
  return found == kQueryKinds.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long number_file(const fs::path& path) {
  const auto text = read_file(path);
  return text ? std::strtol(text->c_str(), nullptr, 10) : 0;
}

void record_run(const fs::path& folder, const std::string& kind,
                const std::vector<std::string>& args) {
  std::ofstream(folder / "argv.log", std::ios::app) << nlohmann::json(args).dump() << '\n';
  std::ofstream(folder / (kind + ".pid")) << ::getpid();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* scenario = std::getenv("FAKE_NVIDIA_SMI_SCENARIO");
  const auto kind = query_kind(args);
  if (scenario == nullptr || !kind) {
    std::cerr << "fake nvidia-smi: no scenario folder or an unknown query\n";
    return kUsageError;
  }
  const fs::path folder(scenario);
  record_run(folder, *kind, args);
  std::this_thread::sleep_for(std::chrono::milliseconds(number_file(folder / (*kind + ".delay_ms"))));
  std::cout << read_file(folder / (*kind + ".stdout")).value_or("") << std::flush;
  return static_cast<int>(number_file(folder / (*kind + ".exit")));
}
