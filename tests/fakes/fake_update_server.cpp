/*
 * Serves scripted HTTPS answers from one io thread while the test changes and counts them from its
 * own. The accept loop starts a coroutine for each connection, which reads one request, waits
 * while its path is held, writes the head and body, and closes. The test's calls and the
 * coroutines meet in the maps of Impl, under its mutex.
 */
#include "fakes/fake_update_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "fakes/tls_test_server.h"
#include "support/new_temp_folder.h"

namespace vellumo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Errors come back as the first value of the result instead of being thrown, so a coroutine can
// end quietly when its client leaves.
constexpr auto kAwaitResult = asio::as_tuple(asio::use_awaitable);
constexpr auto kHoldPoll = std::chrono::milliseconds(5);
constexpr auto kShutdownWait = std::chrono::seconds(2);

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A body of 10 bytes with `announce` 0 gives both "Content-Length: 0" and the chunked field. The
// test for chunked coding must stay the same as in write_body(), or the head would describe
// another framing than the body has.
std::string head_text(const UpdateServerAnswer& answer) {
  std::string head =
      fmt::format("HTTP/1.1 {} {}\r\n", answer.status,
                  std::string(http::obsolete_reason(static_cast<http::status>(answer.status))));
  // A redirect ends here: its length is 0, and serve() writes no body for it.
  if (answer.location) {
    return head + fmt::format("Location: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                              *answer.location);
  }
  head += "Content-Type: " + answer.content_type + "\r\n";
  if (answer.send_length) {
    head += fmt::format("Content-Length: {}\r\n", answer.announce.value_or(answer.body.size()));
  }
  if (!answer.send_length || answer.announce) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  return head + "Connection: close\r\n\r\n";
}

}  // namespace

struct FakeUpdateServer::Impl {
  asio::ssl::context tls{asio::ssl::context::tls_server};
  std::filesystem::path folder = new_temp_folder("vellumo-update-server");
  std::filesystem::path ca_file = folder / "ca.pem";

  mutable std::mutex mu;  // guards the three maps and `total`
  std::map<std::string, UpdateServerAnswer> answers;
  std::map<std::string, std::size_t> counts;
  std::set<std::string> held;
  std::size_t total = 0;

  // Declared after the TLS context, the mutex and the maps, so it is destroyed before them:
  // coroutines still suspended go with it, and their streams were made from that context.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  Impl() {
    use_new_test_certificate(tls, ca_file);
    port = listen_on_free_loopback_port(acceptor);
    // Spawned before the thread starts, because io.run() returns at once when it has no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    // stop() makes run() return even with held or stalled connections; after the join no coroutine
    // runs while the members are destroyed.
    io.stop();
    thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [error, socket] = co_await acceptor.async_accept(kAwaitResult);
      if (error) co_return;
      // Each connection gets its own coroutine, so one that is held or stalled does not keep
      // others from being accepted.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  // Counts the request, then the path's answer once the path is not held.
  asio::awaitable<std::optional<UpdateServerAnswer>> answer_of(const std::string& path) {
    {
      // The lock ends before the first co_await: kept across a suspension, it would block the
      // test's calls and the io thread itself.
      std::lock_guard lock(mu);
      ++counts[path];
      ++total;
    }
    asio::steady_timer timer(io);
    while (true) {
      {
        std::lock_guard lock(mu);
        if (!held.contains(path)) {
          // Looked up only after the hold ends, so an answer set meanwhile is the one sent. It is
          // copied under the lock, and a later set_answer() does not touch a response already
          // under way.
          const auto found = answers.find(path);
          co_return found == answers.end() ? std::nullopt : std::optional(found->second);
        }
      }
      timer.expires_after(kHoldPoll);
      co_await timer.async_wait(kAwaitResult);
    }
  }

  asio::awaitable<void> stall() {
    // This timer has no expiry to reach, so the connection stays open and silent until the io
    // context goes.
    asio::steady_timer timer(io, asio::steady_timer::time_point::max());
    co_await timer.async_wait(kAwaitResult);
  }

  asio::awaitable<void> write_body(TlsStream& stream, const UpdateServerAnswer& answer) {
    const bool chunked = !answer.send_length || answer.announce;
    // A body of 40000 bytes in pieces of 16384 goes out as 16384, 16384 and 7232 bytes; with
    // `stall_after` 20000 it is 16384 and 3616, then silence. `chunk_size` must be above 0 for the
    // loop to advance.
    const std::size_t end = std::min(answer.body.size(), answer.stall_after.value_or(~0ULL));
    for (std::size_t at = 0; at < end; at += answer.chunk_size) {
      const std::string piece = answer.body.substr(at, std::min(answer.chunk_size, end - at));
      // The size line is hexadecimal, 16384 bytes giving "4000". The loop never makes an empty
      // piece, which would read as the end of the body.
      const std::string framed =
          chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : piece;
      auto [error, written] =
          co_await asio::async_write(stream, asio::buffer(framed), kAwaitResult);
      if (error) co_return;
    }
    // Stalls even when the whole body is out, and without the closing chunk, so a chunked answer
    // stays unfinished for the client.
    if (answer.stall_after) {
      co_await stall();
      co_return;
    }
    if (chunked) {
      (void)co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")),
                                       kAwaitResult);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    TlsStream stream(std::move(socket), tls);
    // Limits the handshake and the reading of the request together. A connection that fails in
    // either ends before answer_of() and is not counted.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    auto [handshake] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, kAwaitResult);
    if (handshake) co_return;
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    auto [read, bytes] = co_await http::async_read(stream, buffer, request, kAwaitResult);
    if (read) co_return;
    // The limit is lifted here, or it would cut off answers that are held or stalled on purpose.
    beast::get_lowest_layer(stream).expires_never();
    const std::string target(request.target());
    // The query is dropped, so "/a?x=1" is counted, held and answered as "/a"; tests must name
    // paths without it.
    const std::string path = target.substr(0, target.find('?'));
    std::optional<UpdateServerAnswer> answer = co_await answer_of(path);
    if (!answer)
      answer = UpdateServerAnswer{.status = 404, .body = "Not Found", .content_type = "text/plain"};
    const std::string head = head_text(*answer);
    auto [wrote, head_bytes] = co_await asio::async_write(stream, asio::buffer(head), kAwaitResult);
    if (wrote) co_return;
    if (!answer->location) co_await write_body(stream, *answer);
    // Bounds the wait for the client's side of the TLS close; its result does not matter, as the
    // answer is already written.
    beast::get_lowest_layer(stream).expires_after(kShutdownWait);
    (void)co_await stream.async_shutdown(kAwaitResult);
  }
};

FakeUpdateServer::FakeUpdateServer() : impl_(std::make_unique<Impl>()) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
FakeUpdateServer::~FakeUpdateServer() = default;

std::string FakeUpdateServer::url(const std::string& path) const {
  return fmt::format("https://localhost:{}{}", impl_->port, path);
}

const std::filesystem::path& FakeUpdateServer::ca_file() const { return impl_->ca_file; }

void FakeUpdateServer::set_manifest(std::string json, int status) {
  set_answer(kManifestPath,
             UpdateServerAnswer{
                 .status = status, .body = std::move(json), .content_type = "application/json"});
}

void FakeUpdateServer::set_answer(const std::string& path, UpdateServerAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[path] = std::move(answer);
}

void FakeUpdateServer::hold_path(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->held.insert(path);
}

// Requests waiting on the path notice at their next poll, within about kHoldPoll.
void FakeUpdateServer::release_path(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->held.erase(path);
}

std::size_t FakeUpdateServer::requests_to(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  // find() instead of [] keeps a mere question from adding an entry for the path.
  const auto found = impl_->counts.find(path);
  return found == impl_->counts.end() ? 0 : found->second;
}

std::size_t FakeUpdateServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->total;
}

}  // namespace vellumo::testing
