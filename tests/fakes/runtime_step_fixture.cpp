/*
 * Runs the runtime step against a loopback release server, with an io thread and a small pool that
 * live for one test. SetUp starts the thread, serve() builds the server and then the state that
 * points at it, and TearDown takes them down in dependency order. The other methods look at the
 * folders and events a run left behind.
 */
#include "fakes/runtime_step_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/http_client/http_client.h"
#include "support/eventually.h"
#include "support/test_state.h"

namespace vellumo::testing {

namespace fs = std::filesystem;

void RuntimeStepFixture::SetUp() {
  TempAppDataTest::SetUp();
  // Without the work guard, run() would return for lack of work and the thread would end before
  // serve() is called.
  work_.emplace(io_.get_executor());
  io_thread_ = std::thread([this] { io_.run(); });
}

void RuntimeStepFixture::TearDown() {
  // The fixture's reference to the state goes first. The server is destroyed only after the io
  // thread and the pool are joined, so work still running on them keeps its server.
  state_.reset();
  work_.reset();
  io_.stop();
  io_thread_.join();
  blocking_.join();
  releases_.reset();
  TempAppDataTest::TearDown();
}

void RuntimeStepFixture::serve(std::vector<FakeRelease> releases) {
  releases_.emplace(std::move(releases));
  core::RuntimeStateInit init;
  init.http = HttpClient::create(io_.get_executor()).value();
  init.blocking = blocking_.get_executor();
  init.executor = io_.get_executor();
  init.runtime_release_source = {.api_base = releases_->api_base(), .allow_loopback_http = true};
  state_ =
      std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
  (void)state_->app_handle.set(sink_);
}

fs::path RuntimeStepFixture::runtime_folder() const {
  return local_app_data() / "Vellumo" / "runtime";
}

bool RuntimeStepFixture::staging_removed() const {
  return eventually([&] {
    std::error_code error;
    // A missing parent folder sets the error and gives an end iterator, so it counts as nothing
    // left behind.
    for (fs::directory_iterator entries(runtime_folder().parent_path(), error), end;
         !error && entries != end; entries.increment(error)) {
      if (entries->path().filename().string().starts_with("runtime-staging-")) {
        return false;
      }
    }
    return true;
  });
}

std::vector<ProgressSeen> RuntimeStepFixture::progress() const {
  std::vector<ProgressSeen> seen;
  for (const testing::RecordedEvent& event : sink_->events()) {
    if (event.name == "runtime-progress") {
      seen.push_back({event.payload.at("stage").get<std::string>(),
                      event.payload.at("percent").get<int>(),
                      event.payload.at("detail").get<std::string>()});
    }
  }
  return seen;
}

std::vector<std::pair<std::string, std::string>> RuntimeStepFixture::snapshot(
    const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code error;
  for (fs::recursive_directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    std::string content;
    if (entries->is_regular_file()) {
      std::ifstream in(entries->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      content = bytes.str();
    }
    // Directories get an entry with empty content too, so an added empty folder changes the
    // snapshot. Relative paths let snapshots of different folders be compared.
    files.emplace_back(entries->path().lexically_relative(folder).string(), content);
  }
  // Directory iteration has no specified order; sorting makes two snapshots comparable with ==.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vellumo::testing
