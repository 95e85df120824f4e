// A small program that platform tests start as a child, to act out one behaviour per mode:
//
//   exit CODE                  exits with CODE
//   sleep MS                   sleeps MS milliseconds, then exits 0
//   spam OUT_BYTES ERR_BYTES   writes that many bytes to stdout and stderr, interleaved
//   echo-streams OUT ERR [MS]  writes the line OUT to stdout, then the line ERR to stderr, then
//                              sleeps MS milliseconds (default 0)
//   print-env NAME...          one line per name: "NAME=value", or "NAME unset"
//   print-cwd                  the current working folder
//   print-pid                  this process's id
//   hold-lock NAME             takes the named lock, prints "held", keeps it until stdin ends
//                              (at most the longest sleep)
//   spawn-grandchild PIDFILE   starts a sleeping grandchild in this process group, writes its
//                              pid to PIDFILE, then sleeps
//   pass-lock NAME PIDFILE     takes the named lock, starts a sleeping grandchild in this process
//                              group that inherits it, writes the grandchild's pid, then exits 0
//
// It uses only the standard library and the platform layer, so it builds for every OS.
// Exit code 64 means bad arguments; 65 means a platform call failed (reason on stderr).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/durable_file.h"
#include "platform/files/known_folders.h"
#include "platform/files/named_lock.h"
#include "platform/process/process.h"

namespace {

namespace platform = vellumo::platform;
using Args = std::vector<std::string>;

constexpr int usage_error = 64;
constexpr int platform_error = 65;
// How long sleeping children wait at most, so that a failed test leaves nothing running long.
constexpr std::chrono::seconds longest_sleep{30};

int fail(const std::string& why) {
  std::cerr << why << '\n';
  return platform_error;
}

int sleep_ms(long long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

int spam(std::size_t out_bytes, std::size_t err_bytes) {
  const std::string chunk(65536, 'x');
  while (out_bytes > 0 || err_bytes > 0) {
    for (auto [stream, left] : {std::pair{stdout, &out_bytes}, std::pair{stderr, &err_bytes}}) {
      const std::size_t count = std::min(*left, chunk.size());
      if (std::fwrite(chunk.data(), 1, count, stream) != count) {
        return platform_error;
      }
      *left -= count;
    }
  }
  return std::fflush(stdout) == 0 && std::fflush(stderr) == 0 ? 0 : platform_error;
}

int echo_streams(const std::string& out, const std::string& err, long long then_sleep_ms) {
  std::cout << out << '\n' << std::flush;
  std::cerr << err << '\n' << std::flush;
  return sleep_ms(then_sleep_ms);
}

int print_env(const Args& names) {
  for (const auto& name : names) {
    const auto value = platform::env_value(name.c_str());
    std::cout << name << (value ? "=" + *value : std::string(" unset")) << '\n';
  }
  return 0;
}

int hold_lock(const std::string& name) {
  auto lock = platform::try_acquire_named_lock(name);
  if (!lock) {
    return fail(lock.error().message);
  }
  std::cout << "held" << std::endl;
  // Ends at the end of stdin, or after the longest sleep when stdin never ends (an exit
  // releases the lock either way).
  std::thread([] {
    while (std::cin.get() != std::char_traits<char>::eof()) {
    }
    std::_Exit(0);
  }).detach();
  std::this_thread::sleep_for(longest_sleep);
  std::_Exit(0);
}

// Starts `this_program sleep` in this process's group (so kill_tree of this process reaches
// it), keeping `inherit` open in it, and writes its pid to `pid_file`.
int start_grandchild(const std::string& this_program, const std::string& pid_file,
                     std::vector<platform::NativeHandle> inherit) {
  const auto sleep_ms_text =
      std::to_string(std::chrono::milliseconds(longest_sleep).count());
  auto grandchild = platform::spawn_process(platform::ProcessSpec{
      .program = this_program,
      .args = {"sleep", sleep_ms_text},
      .inherit = std::move(inherit),
      .own_process_group = false});
  if (!grandchild) {
    return fail(grandchild.error());
  }
  auto written = platform::write_file_durably(pid_file, std::to_string((*grandchild)->pid()));
  return written ? 0 : fail(written.error());
}

int spawn_grandchild(const std::string& this_program, const std::string& pid_file) {
  const int started = start_grandchild(this_program, pid_file, {});
  return started != 0 ? started : sleep_ms(std::chrono::milliseconds(longest_sleep).count());
}

int pass_lock(const std::string& this_program, const std::string& name,
              const std::string& pid_file) {
  auto lock = platform::try_acquire_named_lock(name);
  if (!lock) {
    return fail(lock.error().message);
  }
  return start_grandchild(this_program, pid_file, {(*lock)->inheritable_handle()});
}

int run(const std::string& program, const std::string& mode, const Args& args) {
  const auto arity = [&](std::size_t count) { return args.size() == count; };
  if (mode == "exit" && arity(1)) return std::atoi(args[0].c_str());
  if (mode == "sleep" && arity(1)) return sleep_ms(std::atoll(args[0].c_str()));
  if (mode == "spam" && arity(2)) {
    return spam(std::stoull(args[0]), std::stoull(args[1]));
  }
  if (mode == "echo-streams" && (arity(2) || arity(3))) {
    return echo_streams(args[0], args[1], arity(3) ? std::atoll(args[2].c_str()) : 0);
  }
  if (mode == "print-env") return print_env(args);
  if (mode == "print-cwd" && arity(0)) {
    std::cout << std::filesystem::current_path().string() << '\n';
    return 0;
  }
  if (mode == "print-pid" && arity(0)) {
    std::cout << platform::process_id() << '\n';
    return 0;
  }
  if (mode == "hold-lock" && arity(1)) return hold_lock(args[0]);
  if (mode == "spawn-grandchild" && arity(1)) return spawn_grandchild(program, args[0]);
  if (mode == "pass-lock" && arity(2)) return pass_lock(program, args[0], args[1]);
  std::cerr << "unknown mode or wrong arguments: " << mode << '\n';
  return usage_error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vellumo_test_child MODE [ARGS...]\n";
    return usage_error;
  }
  return run(argv[0], argv[1], Args(argv + 2, argv + argc));
}
