// Bare continue prompts: the fixed phrases with their trailing marks and surrounding blanks.
#include "context/selection/continue_phrase.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::context {
namespace {

TEST(ContinuePhrase, FixedPhrasesMatchWithTheirMarksAndNothingAroundThem) {
  struct Case {
    std::string text;
    bool phrase;
  };
  const Case cases[] = {
      {"CONTINUE.", true},           {"continue!!", true},       {"ต่อเลย ", true},
      {"  Go on?!", true},           {"keep going\u3002", true}, {"Continue please", true},
      {"continue with a.rs", false}, {"please continue", false}, {"", false},
      {"continue.!.", true},         {"con tinue", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_continue_phrase(c.text), c.phrase) << c.text;
}

}  // namespace
}  // namespace vellumo::context
