// The engine's context size as /props reports it.
#include "engine/readiness_wait.h"

#include <gtest/gtest.h>

namespace vellumo::engine {
namespace {

// Compares the whole Result of props_context_size for each raw body, so the accepted number and
// the exact refusal text go through one table, while a body that is not JSON is checked apart.
TEST(ReadinessPropsTest, OnlyANonNegativeIntegerBelow2To32IsAContextSize) {
  const std::string missing = "llama-server did not report n_ctx in /props";
  // 4294967295 is the largest uint32_t and passes; 4294967296 is one more and has to be refused,
  // not wrapped to 0. 65536.0 is refused although its value is whole, because JSON reads it as a
  // floating-point number.
  const std::pair<const char*, Result<std::uint32_t>> cases[] = {
      {R"({"default_generation_settings":{"n_ctx":8192}})", 8192u},
      {R"({"default_generation_settings":{"n_ctx":0}})", 0u},
      {R"({"default_generation_settings":{"n_ctx":4294967295}})", 4294967295u},
      {R"({"default_generation_settings":{"n_ctx":4294967296}})", fail(missing)},
      {R"({"default_generation_settings":{"n_ctx":-1}})", fail(missing)},
      {R"({"default_generation_settings":{"n_ctx":65536.0}})", fail(missing)},
      {R"({"default_generation_settings":{"n_ctx":"8192"}})", fail(missing)},
      {R"({"default_generation_settings":{}})", fail(missing)},
      {R"({"n_ctx":8192})", fail(missing)},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(props_context_size(body), expected) << body;
  }
  const auto broken = props_context_size("{not json");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Invalid llama-server props response: ")) << broken.error();
}

}  // namespace
}  // namespace vellumo::engine
