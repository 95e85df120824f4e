// fake_hub_server: the Hugging Face Hub double (FakeHub, over plain HTTP) as a program of its
// own, for the tests that do not run in C++ (the page tests of the real window). It builds a
// two-shard GGUF model in a new temporary folder, serves it as the repository kRepo at the
// revision kRevision (the tree carries each file's SHA-256) beside an auxiliary multi-token-
// prediction file under "MTP/", answers a search with that repository alone, and prints one JSON
// line on standard output:
//   {"hub", "repo", "sha", "files": [{"path", "size", "sha256"}], "auxiliary": {"path", "size"}}
// (hub: the root URL, as VELLUMO_TEST_HF_ROOT takes it; files in shard order). Then it answers
// every line it reads on standard input with one JSON line:
//   "hold <path> <bytes>"  from now on the file host sends <bytes> of the body of <path> and
//                          then nothing more, until the client leaves -> {"held", "after"}
//   "release <path>"       from now on <path> is sent whole again -> {"released"}
//   "requests"             the file host's requests so far, in order -> {"requests": [{"target",
//                          "range"}]} (range: the "range" header, null without one)
//   anything else          -> {"error"}
// and ends, its folder removed, at the end of standard input.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hashing.h"
#include "fakes/fake_hub.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/new_temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace testing = vellumo::testing;
using json = nlohmann::ordered_json;

const std::string kRepo = "tiny-org/Tiny-Split-GGUF";
const std::string kRevision = "3f2a9c1e5b7d4f60a8e2c4b6d8f0a1c3e5b7d9f1";
constexpr std::uint64_t kMiB = 1024 * 1024;

struct ModelFile {
  std::string path;  // inside the repository
  std::string bytes;
};

// The two shards: the first carries the model's metadata, both a few MiB of tensor data.
std::vector<ModelFile> split_model() {
  const testing::GgufBuilder first{
      .entries = {testing::gguf_string_entry("general.architecture", "llama"),
                  testing::gguf_u32_entry("llama.context_length", 32768)},
      .data_bytes = 3 * kMiB};
  const testing::GgufBuilder second{.data_bytes = 6 * kMiB};
  return {{"m-Q4_K_M-00001-of-00002.gguf", first.bytes()},
          {"m-Q4_K_M-00002-of-00002.gguf", second.bytes()}};
}

// The auxiliary file: a small GGUF of its own, listed and served but never the model.
ModelFile auxiliary_file() {
  const testing::GgufBuilder mtp{.data_bytes = 64 * 1024};
  return {"MTP/m-mtp-Q8_0.gguf", mtp.bytes()};
}

// Writes the files to `folder`, serves them from there and answers the first line's record.
json serve_model(testing::FakeHub& hub, const fs::path& folder) {
  std::vector<nlohmann::json> tree;
  json files = json::array();
  for (const ModelFile& file : split_model()) {
    const std::string digest = vellumo::sha256_hex(file.bytes);
    testing::write_text(folder / file.path, file.bytes);
    hub.serve_file(kRepo, kRevision, file.path, folder / file.path);
    tree.push_back(testing::hub_file_entry(file.path, file.bytes.size(), digest));
    files.push_back({{"path", file.path}, {"size", file.bytes.size()}, {"sha256", digest}});
  }
  const ModelFile mtp = auxiliary_file();
  testing::write_text(folder / mtp.path, mtp.bytes);
  hub.serve_file(kRepo, kRevision, mtp.path, folder / mtp.path);
  tree.push_back(testing::hub_file_entry(mtp.path, mtp.bytes.size()));
  hub.set_repo(kRepo, kRevision, std::move(tree));
  hub.set_search(nlohmann::json::array({{{"id", kRepo}, {"downloads", 1234}, {"likes", 56}}}));
  return {{"hub", hub.root()},
          {"repo", kRepo},
          {"sha", kRevision},
          {"files", files},
          {"auxiliary", {{"path", mtp.path}, {"size", mtp.bytes.size()}}}};
}

json file_requests(const testing::FakeHub& hub) {
  json requests = json::array();
  for (const testing::HubRequest& request : hub.requests()) {
    if (request.listener == "files") {
      const auto range = request.header("range");
      requests.push_back({{"target", request.target}, {"range", range ? json(*range) : json()}});
    }
  }
  return {{"requests", requests}};
}

json answer(testing::FakeHub& hub, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  std::string path;
  words >> command >> path;
  if (command == "hold") {
    std::uint64_t after = 0;
    if (words >> after) {
      hub.script_file(path, {{.stall_after = after}});
      return {{"held", path}, {"after", after}};
    }
  } else if (command == "release") {
    hub.script_file(path, {{}});
    return {{"released", path}};
  } else if (command == "requests") {
    return file_requests(hub);
  }
  return {{"error", "unknown command: " + line}};
}

}  // namespace

int main() {
  const fs::path folder = testing::new_temp_folder("vellumo-fake-hub-server");
  {
    testing::FakeHub hub;
    std::cout << serve_model(hub, folder).dump() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
      std::cout << answer(hub, line).dump() << std::endl;
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
