// The engine's context size as /props reports it.
#include "engine/load/readiness_wait.h"

#include <gtest/gtest.h>

namespace vellumo::engine {
namespace {

// Feeds fixed texts to props_context_size and compares the exact result, with no engine involved.
// The first test varies the value and place of n_ctx, the second the limits of the JSON reader.
// Errors fall into two groups: a readable body without a usable n_ctx gives the "did not report"
// text, and an unreadable body gives the "Invalid" prefix followed by the reader's reason.
TEST(ReadinessPropsTest, OnlyANonNegativeIntegerBelow2To32IsAContextSize) {
  const std::string missing = "llama-server did not report n_ctx in /props";
  // The upper edge is exact: 4294967295 is 2^32 - 1 and fits, 4294967296 does not. 65536.0 is
  // refused because JSON reads it as a floating-point number, and an n_ctx outside
  // default_generation_settings does not count.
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
  // Only the prefix is compared, since the rest is the parser's own wording.
  EXPECT_TRUE(broken.error().starts_with("Invalid llama-server props response: "))
      << broken.error();
}

// A body nested `depth` deep around a readable context size.
std::string nested_props(std::size_t depth) {
  return R"({"default_generation_settings":{"n_ctx":8192},"deep":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

TEST(ReadinessPropsTest, ABodyPastTheBoundedReadersLimitsIsUnreadable) {
  // This body is 46 bytes long, so a NUL byte appended to it sits at offset 46, the number the
  // first error names.
  const std::string props = R"({"default_generation_settings":{"n_ctx":8192}})";
  const std::pair<std::string, Result<std::uint32_t>> cases[] = {
      {props + std::string(1, '\0') + "trailing",
       fail("Invalid llama-server props response: NUL byte at offset 46")},
      {nested_props(511), 8192u},  // 511 arrays inside the outer object: 512 levels
      {nested_props(512), fail("Invalid llama-server props response: nesting deeper than 512 "
                               "levels")},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(props_context_size(body), expected) << body.substr(0, 80);
  }
}

}  // namespace
}  // namespace vellumo::engine
