#pragma once
// Appends one JSON line per received request to the record file, so that a test can read what
// reached the engine: {"method":…,"target":…,"headers":{lower-case name: value},"body":…}.
// Each line is flushed before the request is answered. Io thread only.
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/error.h"
#include "request.h"

namespace vellumo::fake_engine {

class RequestRecorder {
 public:
  // A recorder that records nothing.
  RequestRecorder() = default;

  // Opens `path` for appending (creating it). The error names the file.
  static Result<RequestRecorder> open(const std::filesystem::path& path);

  // Appends the request's line; a failed write is reported on stderr and otherwise ignored.
  void append(const IncomingRequest& request);

 private:
  std::optional<std::ofstream> file_;
};

}  // namespace vellumo::fake_engine
