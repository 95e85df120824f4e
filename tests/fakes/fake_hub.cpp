/*
 * Runs an HTTP or HTTPS server on a thread of its own, with coroutines that take a connection from
 * one of two listeners, read one request, record it and answer it. A request on the "hub" listener
 * may wait on a hold, then gets JSON, a redirect or a 404; one on "files" is matched to a file on
 * disk and streamed as its script says. The FakeHub methods at the end run on the test's thread
 * and reach the same maps under one mutex. That mutex is not recursive and is given up before a
 * coroutine suspends, so helpers called with it held must not lock it again.
 */
#include "fakes/fake_hub.h"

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
#include <cctype>
#include <fstream>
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
using json = nlohmann::json;

namespace {

// Errors come back as the first element of a tuple instead of being thrown, so a client that drops
// its connection ends its coroutine through an ordinary return.
constexpr auto kAwaitResult = asio::as_tuple(asio::use_awaitable);
constexpr auto kHoldPoll = std::chrono::milliseconds(5);
constexpr auto kRequestReadLimit = std::chrono::seconds(30);
constexpr auto kShutdownWait = std::chrono::seconds(2);

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::string lower_case(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 127 can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The bytes `text` stands for, "%XX" decoded (a malformed escape stays as it is).
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure that both digits exist: "%41" becomes "A", while "%4" at the end of the
    // text is copied as it stands. A "+" is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The value of `name` in a query "a=1&b=2", or none.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The character after the name must be "=", so looking for "cursor" passes over "cursors=2".
    // The first match wins, and its value is returned without percent decoding.
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string status_line(int status) {
  return fmt::format("HTTP/1.1 {} {}\r\n", status,
                     std::string(http::obsolete_reason(static_cast<http::status>(status))));
}

// The length is counted from the body, so answers set by a test need not carry it. "Connection:
// close" matches the single exchange per connection.
std::string answer_text(const HubAnswer& answer) {
  std::string text = status_line(answer.status);
  text += "Content-Type: " + answer.content_type + "\r\n";
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  return text + fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", answer.body.size()) +
         answer.body;
}

HubAnswer not_found() { return HubAnswer{.status = 404, .body = R"({"error":"Not Found"})"}; }

// The byte range a request asks for: "bytes=a-b" or "bytes=a-"; none for no or another form.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// The last byte is clamped to the file: for 150 bytes, "bytes=100-199" gives 100 to 149.
// "bytes=200-" starts past the end and gives none, as do an empty file and the suffix form
// "bytes=-50"; the caller then sends the whole file with status 200.
std::optional<ByteRange> requested_range(std::string_view value, std::uint64_t size) {
  if (!value.starts_with("bytes=") || size == 0) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  ByteRange range{.first = std::stoull(std::string(value.substr(0, dash))), .last = size - 1};
  if (dash + 1 < value.size()) {
    range.last =
        std::min<std::uint64_t>(range.last, std::stoull(std::string(value.substr(dash + 1))));
  }
  if (range.first > range.last) return std::nullopt;
  return range;
}

// One revision of a repository; a page size of 0 puts the whole tree on one page.
struct Repo {
  std::string sha;
  std::vector<json> tree;
  std::size_t page_size = 0;
};

// The path inside the repository carries neither repository id nor revision, so files with the
// same path in two repositories share one list of scripts and one request count.
struct ServedFile {
  std::filesystem::path file;
  std::string repo_path;  // the repository file path, for its scripts
};

}  // namespace

// The keys were lowered when the request was recorded, so "Range" finds nothing where "range"
// does.
std::optional<std::string> HubRequest::header(const std::string& lower_case_name) const {
  const auto found = headers.find(lower_case_name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

json hub_file_entry(const std::string& path, std::uint64_t size,
                    const std::optional<std::string>& sha256) {
  // The "oid" is a filler of 40 letters, the same for each file; the real hash goes under "lfs"
  // and only when one is given.
  json entry = {{"type", "file"}, {"oid", std::string(40, 'e')}, {"size", size}, {"path", path}};
  if (sha256) entry["lfs"] = {{"oid", *sha256}, {"size", size}, {"pointerSize", 134}};
  return entry;
}

struct FakeHub::Impl {
  const bool tls;
  asio::ssl::context tls_context{asio::ssl::context::tls_server};
  std::filesystem::path folder;

  mutable std::mutex mu;  // guards everything below up to `record`
  json search = json::array();
  std::map<std::string, Repo> repos;                               // by repository id
  std::map<std::string, HubAnswer> answers;                        // by API path
  std::map<std::string, ServedFile> files;                         // by decoded resolve path
  std::map<std::string, std::vector<HubFileScript>> file_scripts;  // by repository file path
  std::map<std::string, std::size_t> file_requests;                // by repository file path
  std::set<std::string> held;
  std::vector<HubRequest> record;

  // Members are destroyed in reverse order: the acceptors go before the io_context they need, and
  // coroutines still suspended are destroyed with the io_context while the maps, the mutex and the
  // TLS context above it still exist. The ports need no lock, because they are written before the
  // thread starts and not changed afterwards.
  asio::io_context io;
  tcp::acceptor hub_acceptor{io};
  tcp::acceptor files_acceptor{io};
  std::uint16_t hub_port = 0;
  std::uint16_t files_port = 0;
  std::thread thread;

  explicit Impl(bool use_tls) : tls(use_tls) {
    if (tls) {
      folder = new_temp_folder("vellumo-fake-hub");
      use_new_test_certificate(tls_context, folder / "ca.pem");
    }
    hub_port = listen_on_free_loopback_port(hub_acceptor);
    files_port = listen_on_free_loopback_port(files_acceptor);
    // Both loops are queued before the thread starts, since run() returns at once when it has no
    // work. The listeners are already bound here, so a client may connect as soon as the
    // constructor is done.
    asio::co_spawn(io, accept_loop(hub_acceptor, "hub"), asio::detached);
    asio::co_spawn(io, accept_loop(files_acceptor, "files"), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    // The accept loops keep run() busy without end, so it has to be stopped before the join. The
    // folder goes last, when no coroutine runs any more.
    io.stop();
    thread.join();
    if (!folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }

  std::string scheme() const { return tls ? "https" : "http"; }
  // Over HTTPS the Hub is named too: Windows' TLS (Schannel) matches a certificate's DNS names
  // only. Its port alone then tells it from the file host, which libcurl counts as another host
  // for credentials all the same.
  std::string root() const {
    return fmt::format("{}://{}:{}", scheme(), tls ? "localhost" : "127.0.0.1", hub_port);
  }
  std::string files_origin() const {
    return fmt::format("{}://localhost:{}", scheme(), files_port);
  }

  // The listener's name is taken by value because the coroutine outlives the call that starts it;
  // a reference to the temporary string would dangle.
  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::string listener) {
    while (true) {
      auto [error, socket] = co_await acceptor.async_accept(kAwaitResult);
      if (error) co_return;
      // Each connection gets a coroutine of its own, so a held or stalled one does not keep the
      // loop from accepting the next.
      asio::co_spawn(io, serve(std::move(socket), listener), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, std::string listener) {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await exchange(stream, listener);
      boost::system::error_code ignored;
      (void)stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    TlsStream stream(std::move(socket), tls_context);
    // Bounds the handshake, so that a client which connects and stays silent is dropped;
    // exchange() sets the limit anew for the request.
    beast::get_lowest_layer(stream).expires_after(kRequestReadLimit);
    auto [handshake] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, kAwaitResult);
    if (handshake) co_return;
    // After a cut the stream is destroyed without the TLS closing message, so the client can tell
    // a broken transfer from a finished one. Otherwise the closing handshake gets a short limit of
    // its own, as the client may not reply.
    if (co_await exchange(stream, listener)) {
      beast::get_lowest_layer(stream).expires_after(kShutdownWait);
      (void)co_await stream.async_shutdown(kAwaitResult);
    }
  }

  // Reads one request, records it and answers it; false when the connection is not to be
  // closed cleanly (a cut).
  template <class Stream>
  asio::awaitable<bool> exchange(Stream& stream, const std::string& listener) {
    beast::get_lowest_layer(stream).expires_after(kRequestReadLimit);
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    auto [read, bytes] = co_await http::async_read(stream, buffer, request, kAwaitResult);
    if (read) co_return false;
    // A deadline left running would make the write fail after a hold or a head delay longer than
    // the read limit.
    beast::get_lowest_layer(stream).expires_never();
    // Recording comes before any wait, so a test can hold a path, see its request arrive and then
    // release it.
    const HubRequest seen = remember(listener, request);
    const auto query_at = seen.target.find('?');
    // The query is split off before decoding, so an escaped "%3F" in a path is not taken for the
    // start of the query.
    const std::string path = percent_decoded(seen.target.substr(0, query_at));
    const std::string query = query_at == std::string::npos ? "" : seen.target.substr(query_at + 1);
    // File requests leave here, before the hold check; holds apply to the Hub's listener alone.
    if (listener == "files") co_return co_await send_file(stream, path, seen);
    co_await wait_while_held(path);
    // The answer is looked up after the hold ends, so whatever the test changed meanwhile is what
    // the client gets.
    const std::string text = answer_text(hub_answer(path, query, seen.target));
    auto [wrote, written] = co_await asio::async_write(stream, asio::buffer(text), kAwaitResult);
    co_return !wrote;
  }

  HubRequest remember(const std::string& listener, const http::request<http::empty_body>& request) {
    HubRequest seen{.listener = listener,
                    .method = std::string(request.method_string()),
                    .target = std::string(request.target()),
                    .headers = {}};
    for (const auto& field : request) {
      // Names that differ in case meet under one key: "Accept: a" and "accept: b" are stored as
      // "a, b".
      std::string& value = seen.headers[lower_case(field.name_string())];
      value += (value.empty() ? "" : ", ") + std::string(field.value());
    }
    std::lock_guard lock(mu);
    record.push_back(seen);
    return seen;
  }

  asio::awaitable<void> wait_while_held(const std::string& path) {
    asio::steady_timer timer(io);
    while (true) {
      {
        // The lock ends with this block, before the wait. Kept across the suspension, it would
        // block the test's release() and the hold could not end.
        std::lock_guard lock(mu);
        if (!held.contains(path)) co_return;
      }
      // release() only erases the path and wakes nobody, hence the polling. A timer lets the io
      // thread serve other connections, which a sleep would stop.
      timer.expires_after(kHoldPoll);
      co_await timer.async_wait(kAwaitResult);
    }
  }

  // The API's answer of `path`, or the redirect of a file address. Takes `mu`.
  HubAnswer hub_answer(const std::string& path, const std::string& query,
                       const std::string& target) {
    std::lock_guard lock(mu);
    // Answers set by the test come first, so they can replace the search, a redirect or a
    // repository's own answers.
    if (const auto found = answers.find(path); found != answers.end()) return found->second;
    if (path == "/api/models") return HubAnswer{.body = search.dump()};
    if (files.contains(path)) {
      return HubAnswer{.status = 302,
                       .body = "",
                       .headers = {{"Location", files_origin() + target}},
                       .content_type = "text/plain"};
    }
    constexpr std::string_view kApi = "/api/models/";
    if (!path.starts_with(kApi)) return not_found();
    const std::string rest = path.substr(kApi.size());
    // An id contains a slash itself, so the rest of the path is compared whole rather than split.
    // A tree asked for at another revision than the stored one falls through to the 404.
    for (const auto& [id, repo] : repos) {
      if (rest == id) return HubAnswer{.body = json{{"id", id}, {"sha", repo.sha}}.dump()};
      if (rest == id + "/tree/" + repo.sha) return tree_page(id, repo, query);
    }
    return not_found();
  }

  // Runs with the mutex already held by hub_answer(). The cursor is a page number, 0 when absent.
  // With 5 entries and 2 a page, cursor 1 gives entries 2 and 3 and links to cursor 2, which gives
  // entry 4 and no link.
  HubAnswer tree_page(const std::string& id, const Repo& repo, const std::string& query) const {
    // One more than the tree's size puts everything on page 0 and keeps the size above zero for an
    // empty tree.
    const std::size_t size = repo.page_size == 0 ? repo.tree.size() + 1 : repo.page_size;
    const std::size_t page = std::stoul(query_value(query, "cursor").value_or("0"));
    // A cursor past the last page is clamped to the end and gives an empty array without a link.
    const std::size_t first = std::min(page * size, repo.tree.size());
    const std::size_t end = std::min(first + size, repo.tree.size());
    HubAnswer answer{.body = json(std::vector<json>(repo.tree.begin() + static_cast<long>(first),
                                                    repo.tree.begin() + static_cast<long>(end)))
                                 .dump()};
    if (end < repo.tree.size()) {
      answer.headers.emplace_back(
          "Link", fmt::format("<{}/api/models/{}/tree/{}?recursive=true&expand=true&cursor={}>; "
                              "rel=\"next\"",
                              root(), id, repo.sha, page + 1));
    }
    return answer;
  }

  // The file of `path` and the script of this request of it. Takes `mu`.
  std::optional<std::pair<std::filesystem::path, HubFileScript>> file_of(const std::string& path) {
    std::lock_guard lock(mu);
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    // The count goes up for each request of a known file, scripted or not. With two scripts,
    // requests 0, 1, 2 and 3 get scripts 0, 1, 1 and 1.
    const std::size_t nth = file_requests[found->second.repo_path]++;
    const auto scripts = file_scripts.find(found->second.repo_path);
    HubFileScript script;
    if (scripts != file_scripts.end() && !scripts->second.empty()) {
      script = scripts->second[std::min(nth, scripts->second.size() - 1)];
    }
    // Path and script are returned as copies, so the body is streamed without the lock and a later
    // script_file() does not affect a transfer under way.
    return std::pair{found->second.file, script};
  }

  template <class Stream>
  asio::awaitable<bool> send_file(Stream& stream, const std::string& path, const HubRequest& seen) {
    const auto served = file_of(path);
    if (!served) {
      const std::string text = answer_text(not_found());
      (void)co_await asio::async_write(stream, asio::buffer(text), kAwaitResult);
      co_return true;
    }
    const auto& [file, script] = *served;
    if (script.head_delay.count() > 0) {
      asio::steady_timer timer(io, script.head_delay);
      co_await timer.async_wait(kAwaitResult);
    }
    if (script.status != 0) {
      const std::string text = answer_text({.status = script.status, .body = ""});
      auto [failed, bytes] = co_await asio::async_write(stream, asio::buffer(text), kAwaitResult);
      co_return !failed;
    }
    std::error_code size_error;
    const std::uint64_t size = std::filesystem::file_size(file, size_error);
    const auto range = script.ignore_range
                           ? std::nullopt
                           : requested_range(seen.header("range").value_or(""), size);
    const std::uint64_t first = range ? range->first : 0;
    // Both ends are inclusive: bytes 10 to 19 make a length of 10.
    const std::uint64_t length = range ? range->last - range->first + 1 : size;
    std::string head =
        status_line(range ? 206 : 200) + "Content-Type: application/octet-stream\r\n";
    head += "Accept-Ranges: bytes\r\n";
    if (range || script.content_range) {
      head += "Content-Range: " +
              script.content_range.value_or(
                  fmt::format("bytes {}-{}/{}", range->first, range->last, size)) +
              "\r\n";
    }
    // The full length is announced even when the script stalls or cuts the body, which is how the
    // client knows that bytes are missing.
    head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", length);
    auto [wrote, written] = co_await asio::async_write(stream, asio::buffer(head), kAwaitResult);
    if (wrote) co_return false;
    co_return co_await stream_body(stream, file, first, length, script);
  }

  // Writes `length` bytes of `file` from `first`, in pieces of the script's chunk size, read
  // from the disk piece by piece; false after a cut or a failed write.
  template <class Stream>
  asio::awaitable<bool> stream_body(Stream& stream, const std::filesystem::path& file,
                                    std::uint64_t first, std::uint64_t length,
                                    const HubFileScript& script) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first));
    // Sending ends at the smallest of the limits: 1000 bytes with a cut after 300 stop at 300.
    const std::uint64_t stop =
        std::min({length, script.stall_after.value_or(length), script.cut_after.value_or(length)});
    // A chunk size of 0 is raised to 1, because an empty piece would read nothing and be taken for
    // the end of the file.
    std::vector<char> piece(std::max<std::size_t>(script.chunk_size, 1));
    for (std::uint64_t sent = 0; sent < stop;) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), stop - sent));
      in.read(piece.data(), static_cast<std::streamsize>(want));
      const auto got = static_cast<std::size_t>(in.gcount());
      // The file on disk ended before the announced length, so the connection is not closed as if
      // the body were complete.
      if (got == 0) co_return false;
      auto [error, written] =
          co_await asio::async_write(stream, asio::buffer(piece.data(), got), kAwaitResult);
      if (error) co_return false;
      sent += got;
    }
    // A limit equal to the length or above it has no effect, and the body then ends normally.
    if (script.cut_after && *script.cut_after < length) co_return false;
    if (script.stall_after && *script.stall_after < length) {
      // This timer does not expire in practice; it keeps the coroutine suspended and its socket
      // open, with the rest of the body still owed, until the io_context is stopped and destroyed.
      asio::steady_timer timer(io, asio::steady_timer::time_point::max());
      co_await timer.async_wait(kAwaitResult);
      co_return false;
    }
    co_return true;
  }
};

FakeHub::FakeHub(bool tls) : impl_(std::make_unique<Impl>(tls)) {}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
FakeHub::~FakeHub() = default;

std::string FakeHub::root() const { return impl_->root(); }

catalog::HfHub FakeHub::hub() const {
  const auto ca = ca_file();
  return catalog::HfHub{.root = root(), .ca_file = ca ? std::optional(ca->string()) : std::nullopt};
}

std::optional<std::filesystem::path> FakeHub::ca_file() const {
  if (!impl_->tls) return std::nullopt;
  return impl_->folder / "ca.pem";
}

void FakeHub::set_search(const json& hits) {
  std::lock_guard lock(impl_->mu);
  impl_->search = hits;
}

// An id has one revision at a time: a second call replaces the first, and the old revision's tree
// then answers 404. Files are registered apart, through serve_file().
void FakeHub::set_repo(const std::string& id, const std::string& sha, std::vector<json> tree,
                       std::size_t page_size) {
  std::lock_guard lock(impl_->mu);
  impl_->repos[id] = Repo{.sha = sha, .tree = std::move(tree), .page_size = page_size};
}

void FakeHub::set_answer(const std::string& path, HubAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[path] = std::move(answer);
}

void FakeHub::serve_file(const std::string& id, const std::string& sha, const std::string& path,
                         const std::filesystem::path& file) {
  std::lock_guard lock(impl_->mu);
  // The key is the decoded path, so names are given here without percent escapes. Listing the file
  // in a tree is left to set_repo().
  impl_->files["/" + id + "/resolve/" + sha + "/" + path] =
      ServedFile{.file = file, .repo_path = path};
}

void FakeHub::script_file(const std::string& path, std::vector<HubFileScript> scripts) {
  std::lock_guard lock(impl_->mu);
  impl_->file_scripts[path] = std::move(scripts);
  // Starting the count again makes the next request take the first new script, however many came
  // before.
  impl_->file_requests[path] = 0;
}

// Held paths form a set, so a path held twice is free after one release().
void FakeHub::hold(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->held.insert(path);
}

// A waiting request notices at its next poll, a few milliseconds later.
void FakeHub::release(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->held.erase(path);
}

std::vector<HubRequest> FakeHub::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->record;
}

// The mutex must not be held here, because requests() takes it on each round.
bool FakeHub::wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) const {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (requests().size() >= count) return true;
    std::this_thread::sleep_for(kHoldPoll);
  }
  // A last look counts a request that came during the final sleep, and gives a deadline of zero
  // one check.
  return requests().size() >= count;
}

}  // namespace vellumo::testing
