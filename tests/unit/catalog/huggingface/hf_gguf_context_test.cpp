// The remote context probe against the fake Hub: one ranged read of a file's head through the
// Hub's redirect to its file host.
#include "catalog/huggingface/hf_gguf_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "catalog/gguf_stream.h"
#include "support/gguf_builder.h"
#include "support/new_temp_folder.h"
#include "hub_client_fixture.h"

namespace vellumo::catalog {
namespace {

using testing::HubFileScript;

// Forty hexadecimal digits in mixed case, the form the revision check accepts. The tests expect
// this text back in the request target with its case unchanged.
const std::string kSha = "89abcdef0123456789abcdef0123456789ABCDEF";
const std::string kRepo = "org/Model-GGUF";
// The space in the folder name makes the encoding visible: the request target carries "Q4%20K",
// while the fake's set_answer is given the same path with a plain space.
const std::string kFile = "Q4 K/m-Q4_K_M.gguf";

// Each test gets a temporary folder of its own, because the fake Hub serves the model from a file
// on disk rather than from memory.
class HfGgufContextTest : public HubClientTest {
 protected:
  explicit HfGgufContextTest(bool tls = false)
      : HubClientTest(tls), folder_(testing::new_temp_folder("vellumo-probe")) {}
  ~HfGgufContextTest() override {
    // The overload with an error code keeps remove_all from throwing. An exception leaving a
    // destructor would end the whole test process.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Serves `bytes` as the file kFile.
  void serve(const std::string& bytes) {
    const auto path = folder_ / "model.gguf";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // serve_file is given the path. Binary mode keeps newline translation from shifting the GGUF
    // offsets.
    std::ofstream(path, std::ios::binary) << bytes;
    fake().serve_file(kRepo, kSha, kFile, path);
  }

  // The result has three outcomes that the tests keep apart: a context length, success without a
  // value (nullopt), and an error text.
  Result<std::optional<std::uint64_t>> probe(std::string revision = kSha,
                                             std::optional<std::string> token = std::nullopt) {
    return run(probe_gguf_context(http(), hub(), {kRepo, revision, kFile, token}));
  }

  std::vector<testing::HubRequest> file_host_requests() {
    std::vector<testing::HubRequest> seen;
    for (auto& request : fake().requests()) {
      if (request.listener == "files") seen.push_back(request);
    }
    return seen;
  }

 private:
  std::filesystem::path folder_;
};

// The name entry comes before the context length, so name_bytes sets how deep the value lies. A
// name of 3 MiB pushes it past the first 2 MiB of the file.
std::string model_head(std::uint32_t context, std::size_t name_bytes = 10) {
  testing::GgufBuilder builder;
  builder.entries = {testing::gguf_string_entry("general.name", std::string(name_bytes, 'n')),
                     testing::gguf_u32_entry("qwen2.context_length", context)};
  builder.data_bytes = 4096;
  return builder.bytes();
}

TEST_F(HfGgufContextTest, ReadsTheContextLengthThroughTheRedirectWithoutLeakingTheToken) {
  serve(model_head(32768));
  // The blanks around the token must be gone from the header checked below.
  const auto context = probe(kSha, " hf_tok ");
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(*context, 32768u);
  const auto requests = fake().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].listener, "hub");
  EXPECT_EQ(requests[0].target, "/org/Model-GGUF/resolve/" + kSha + "/Q4%20K/m-Q4_K_M.gguf");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer hf_tok");
  // Both ends of a byte range are inclusive, so 0-2097151 asks for 2 * 1024 * 1024 = 2097152
  // bytes.
  EXPECT_EQ(requests[0].header("range"), "bytes=0-2097151");
  EXPECT_EQ(requests[1].listener, "files");
  // Following the redirect must drop the token but keep the range. Without the range the file host
  // would be asked for the whole model.
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("range"), "bytes=0-2097151");
}

TEST_F(HfGgufContextTest, FindsAValueCutByAChunkBoundary) {
  const std::string head = model_head(4096, 3000);
  serve(head);
  // The key is 20 bytes long and is followed by a 4-byte value type, so value_at is the offset of
  // the first byte of the 32-bit value.
  const std::size_t value_at = head.find("qwen2.context_length") + 20 + 4;
  // The first chunk ends two bytes into the value, so the reader has to carry those two bytes over
  // and join them with the two that open the next chunk.
  fake().script_file(kFile, {{.chunk_size = value_at + 2}});
  EXPECT_EQ(probe().value(), 4096u);
}

TEST_F(HfGgufContextTest, StopsAtTwoMebibytesWhenTheRangeIsIgnored) {
  // The context length lies beyond the first 2 MiB, behind a long name.
  serve(model_head(8192, 3 * 1024 * 1024));
  // With the range ignored the reply is the whole file of more than 3 MiB, so the reader has to
  // keep the limit itself. The stall lies 4096 bytes past 2 MiB, so a probe that read on for the
  // rest would be left waiting.
  fake().script_file(kFile, {{.stall_after = 2 * 1024 * 1024 + 4096, .ignore_range = true}});
  const auto context = probe();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(*context, std::nullopt);
}

TEST_F(HfGgufContextTest, AnswersNullWhenTheBodyEndsWithoutAValue) {
  // The key is present here, but a context length of 0 is answered as no value, and that is a
  // success rather than an error.
  serve(model_head(0));
  EXPECT_EQ(probe().value(), std::nullopt);
}

TEST_F(HfGgufContextTest, TurnsEachFailureIntoOneText) {
  serve(model_head(1));
  fake().set_answer("/org/Model-GGUF/resolve/" + kSha + "/Q4 K/m-Q4_K_M.gguf",
                    {.status = 401, .body = "{}"});
  EXPECT_EQ(probe().error(), "Cannot read GGUF metadata: HTTP 401 Unauthorized");
  // The redirect leads to a path for which the test sets no answer. The 404 in the expected text
  // shows that the redirect was followed and that the last status is the one reported.
  fake().set_answer(
      "/org/Model-GGUF/resolve/" + kSha + "/Q4 K/m-Q4_K_M.gguf",
      {.status = 302, .body = "", .headers = {{"Location", fake().root() + "/elsewhere"}}});
  EXPECT_EQ(probe().error(), "Cannot read GGUF metadata: HTTP 404 Not Found");
  // The cases from here on must fail before anything is sent, so the request count has to stay at
  // this number.
  const std::size_t sent = fake().requests().size();
  // A branch name is refused even though the Hub has such revisions, and 39 and 41 digits lie on
  // either side of the required 40.
  for (const std::string& revision :
       {std::string("main"), std::string(39, 'a'), std::string(41, 'a')}) {
    EXPECT_EQ(probe(revision).error(), "Invalid Hugging Face revision") << revision;
  }
  // This calls the probe directly because the fixture's helper always asks for kFile.
  EXPECT_EQ(
      run(probe_gguf_context(http(), hub(), {kRepo, kSha, "../x.gguf", std::nullopt})).error(),
      "Unsafe GGUF file path");
  // A line break in the token would start a second header. The rfind call with position 0 tests
  // for a prefix, so the reason after it is left open.
  EXPECT_EQ(probe(kSha, "a\r\nX: y").error().rfind("Cannot read GGUF metadata: ", 0), 0u);
  EXPECT_EQ(fake().requests().size(), sent);
}

TEST_F(HfGgufContextTest, ReportsTheFileHostsStatus) {
  serve(model_head(1));
  // The script applies to the file host, so the Hub's redirect still succeeds and the 403 comes
  // from the second request.
  fake().script_file(kFile, {{.status = 403}});
  EXPECT_EQ(probe().error(), "Cannot read GGUF metadata: HTTP 403 Forbidden");
}

TEST_F(HfGgufContextTest, ReportsABodyThatFails) {
  // The name alone takes 100,000 bytes, so the cut after 1000 bytes comes long before the context
  // length. A body that breaks off is an error, unlike one that ends normally without a value.
  serve(model_head(1, 100'000));
  fake().script_file(kFile, {{.cut_after = 1000, .chunk_size = 500}});
  const auto context = probe();
  ASSERT_FALSE(context);
  EXPECT_TRUE(context.error().starts_with("GGUF metadata stream failed: ")) << context.error();
}

class HfGgufContextTlsTest : public HfGgufContextTest {
 protected:
  // TEST_F creates its fixture without arguments, so the TLS choice has to be fixed in a default
  // constructor.
  HfGgufContextTlsTest() : HfGgufContextTest(true) {}
};

TEST_F(HfGgufContextTlsTest, KeepsTheTokenFromTheFileHostOverHttps) {
  serve(model_head(65536));
  const auto context = probe(kSha, "hf_tok");
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(*context, 65536u);
  const auto files = file_host_requests();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].header("authorization"), std::nullopt);
  EXPECT_EQ(fake().requests()[0].header("authorization"), "Bearer hf_tok");
}

}  // namespace
}  // namespace vellumo::catalog
