/*
 * Gathers memory, disk and processor facts from /proc and system calls. Memory needs two lines of
 * one file, while the processor count falls back step by step and so always gives an answer.
 */
#include <sched.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/cpuinfo_cores.h"
#include "platform/machine.h"
#include "platform/process/fd_posix.h"

namespace vellumo::platform {

namespace {

// The byte count of a "/proc/meminfo" line "<key>   <n> kB" when it is the line for `key`.
std::optional<std::uint64_t> meminfo_bytes(std::string_view line, std::string_view key) {
  // The keys are passed with their colon, so a longer name that merely begins the same does not
  // match.
  if (!line.starts_with(key)) {
    return std::nullopt;
  }
  line.remove_prefix(key.size());
  const auto digits = line.find_first_not_of(' ');
  if (digits == std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t kib = 0;
  const auto [end, error] = std::from_chars(line.data() + digits, line.data() + line.size(), kib);
  // The rest after the number must be exactly " kB". "MemTotal:   2048 kB" gives 2048 * 1024 =
  // 2097152; another unit or trailing text gives none.
  if (error != std::errc() || std::string_view(end, line.data() + line.size()) != " kB") {
    return std::nullopt;
  }
  return kib * 1024;
}

}  // namespace

std::expected<PhysicalMemory, std::string> physical_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  for (std::string line; std::getline(meminfo, line);) {
    if (auto bytes = meminfo_bytes(line, "MemTotal:")) {
      total = bytes;
    } else if (auto free_bytes = meminfo_bytes(line, "MemAvailable:")) {
      available = free_bytes;
    }
  }
  // An unreadable file yields no lines and ends here too.
  if (!total || !available) {
    return std::unexpected(std::string("Cannot read MemTotal and MemAvailable from /proc/meminfo"));
  }
  return PhysicalMemory{.available_bytes = *available, .total_bytes = *total};
}

std::expected<std::uint64_t, std::string> disk_free_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return std::unexpected(posix::errno_failure("Cannot query free space of " + path.string()));
  }
  // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
  // blocks of 4096 bytes are 4096000. The cast comes first so that the product is computed in 64
  // bits.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

ProcessorCounts processor_counts() {
  std::set<std::uint64_t> allowed;
  cpu_set_t affinity;
  CPU_ZERO(&affinity);
  // A process id of 0 means the calling thread. The call fails when the kernel's mask is larger
  // than cpu_set_t, which leaves `allowed` empty.
  if (::sched_getaffinity(0, sizeof affinity, &affinity) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &affinity)) {
        allowed.insert(static_cast<std::uint64_t>(cpu));
      }
    }
  }
  if (allowed.empty()) {
    // More processors than a cpu_set_t holds: every processor online counts.
    for (unsigned cpu = 0; cpu < std::max(1u, std::thread::hardware_concurrency()); ++cpu) {
      // hardware_concurrency may return 0 when the count is unknown; the max above still inserts
      // processor 0, so `logical` is at least 1.
      allowed.insert(cpu);
    }
  }
  std::ifstream file("/proc/cpuinfo");
  std::ostringstream listing;
  listing << file.rdbuf();
  const std::uint64_t logical = allowed.size();
  const auto cores = cpuinfo_core_count(listing.str(), allowed).value_or(logical);
  // Clamping keeps physical within 1..logical: a count of 0 becomes 1, and 8 cores with 4 allowed
  // processors become 4. std::clamp needs its lower bound not above the upper, which holds because
  // `allowed` is not empty.
  return ProcessorCounts{.logical = logical,
                         .physical = std::clamp<std::uint64_t>(cores, 1, logical)};
}

}  // namespace vellumo::platform
