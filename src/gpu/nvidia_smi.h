#pragma once
// Running NVIDIA's nvidia-smi tool: found on PATH, started hidden with standard input null,
// its output read while it runs (so a full pipe never stalls it), and with a deadline killed
// and reaped when it misses it.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace vellumo::gpu {

// Why a run gave no answer.
enum class SmiFailure {
  not_started,  // not on PATH, or the process could not be started
  timed_out,    // still running at the deadline, or its exit could not be asked: its process
                // tree was killed (and reaped where it could be)
  unread,       // its output could not be read: its process tree was killed and reaped
};

// A run that ended by itself.
struct SmiAnswer {
  int exit_code = 0;
  std::string output;  // standard output; standard error is read and dropped
};

// Runs nvidia-smi with `args` until it exits or `deadline` passes. Blocks the calling thread
// for at most about `deadline`; never call it on an io thread. Any thread; calls may overlap.
std::expected<SmiAnswer, SmiFailure> run_nvidia_smi(std::vector<std::string> args,
                                                    std::chrono::milliseconds deadline);

}  // namespace vellumo::gpu
