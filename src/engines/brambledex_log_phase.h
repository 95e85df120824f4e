#pragma once
// The BrambleDex runner's latest progress line, read back from its log.
//
// The runner writes one JSON object per line with at least a string "phase" and a string
// "detail" (other keys are ignored). Only the log's final 8192 bytes are read, so the first
// line of that window may be cut; such a line does not parse and is passed over.
//
// Blocking: a small read of a local file (at most 8192 bytes), never made on an io thread: async
// callers use read_brambledex_phase_on. No lock is taken for it; the runner may append to the
// file meanwhile.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace vellumo::engines {

struct BrambleDexLogPhase {
  std::string phase;
  std::string detail;  // at most 500 characters

  bool operator==(const BrambleDexLogPhase&) const = default;
};

// The phase and detail of the newest line whose "phase" and "detail" are both strings, the
// detail cut to its first 500 characters. None when there is no such line or the log cannot
// be read (no data folder, no file, a read error). Never fails; any thread.
std::optional<BrambleDexLogPhase> read_brambledex_phase();

// The detail of the same line alone.
std::optional<std::string> read_brambledex_detail();

// read_brambledex_phase, run on `blocking` (the blocking pool); the await resumes on the
// awaiting coroutine's executor. REQUIRES: `blocking` runs its work (else the await never ends).
boost::asio::awaitable<std::optional<BrambleDexLogPhase>> read_brambledex_phase_on(
    boost::asio::any_io_executor blocking);

}  // namespace vellumo::engines
