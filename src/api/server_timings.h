#pragma once
// How long the API server waits on a connection. Every read and write is bounded by one of these.
#include <chrono>

namespace vellumo::api {

struct ServerTimings {
  // For the next request's whole header: from the connect, or from the end of the last answer.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // For each read of a request body: the client sent nothing for this long.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  // For each write: a whole complete answer, the head of a stream, one chunk.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  // For reading away what a refused client still sends before the connection is closed.
  std::chrono::milliseconds drain_timeout{std::chrono::seconds(5)};
};

}  // namespace vellumo::api
