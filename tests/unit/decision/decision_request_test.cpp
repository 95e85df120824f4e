// The decision request's checks and the decision error's form.
#include "decision/decision_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::decision {
namespace {

using nlohmann::json;

// Builds a choice question with exactly `options` criteria. The keys o0, o1 and so on are
// distinct, so none overwrites another, and 0 leaves an empty object.
json choice_with(std::size_t options) {
  json criteria = json::object();
  for (std::size_t i = 0; i < options; ++i) criteria["o" + std::to_string(i)] = "text";
  return {{"type", "choice"}, {"criteria", criteria}};
}

// Wraps a question under the id q, which leaves the question as the one thing that can make the
// request invalid.
json one(const json& question) { return {{"questions", {{"q", question}}}}; }

// Works on its own copy of the request, so a shared value such as noul stays unchanged between
// rows. It serves both whole requests and single questions.
json with(json request, const char* key, json value) {
  request[key] = std::move(value);
  return request;
}

TEST(DecisionRequest, TheShapeRulesAsATable) {
  const json noul = {{"type", "noul"}};
  const json score2 = {{"type", "score"}, {"criteria", {"a", "b"}}};
  // Filled with nine questions, q0 to q8, and copied to `nine` before q8 is erased. The two
  // objects then differ by that one question and stand on either side of the limit.
  json eight = json::object();
  for (int i = 0; i < 9; ++i) eight["q" + std::to_string(i)] = noul;
  json nine = eight;
  eight.erase("q8");
  struct Case {
    const char* name;
    json request;
    bool valid;
  };
  // Limits are tested from both sides: 8 and 9 questions, 255 and 256 choice options, and 1, 2, 10
  // and 11 score labels. An empty images or videos list passes while null does not, a question's
  // image is a non-negative whole number, a video key is found even deep inside instructions, and
  // the render value is matched with its case.
  const std::vector<Case> cases = {
      {"an array", json::array({1}), false},
      {"no questions", json::object(), false},
      {"questions an array", {{"questions", json::array({noul})}}, false},
      {"empty questions", {{"questions", json::object()}}, false},
      {"8 questions", {{"questions", eight}}, true},
      {"9 questions", {{"questions", nine}}, false},
      {"images empty", with(one(noul), "images", json::array()), true},
      {"one data image", with(one(noul), "images", {"data:image/png;base64,AAAA"}), true},
      {"bare prefix", with(one(noul), "images", {"data:image/"}), true},
      {"two images", with(one(noul), "images", {"data:image/a", "data:image/b"}), false},
      {"image url", with(one(noul), "images", {"https://x/y.png"}), false},
      {"images null", with(one(noul), "images", nullptr), false},
      {"videos empty", with(one(noul), "videos", json::array()), true},
      {"videos null", with(one(noul), "videos", nullptr), false},
      {"one video", with(one(noul), "videos", {"v"}), false},
      {"choice 255", one(choice_with(255)), true},
      {"choice 256", one(choice_with(256)), false},
      {"choice empty", one(choice_with(0)), false},
      {"choice array", one({{"type", "choice"}, {"criteria", {"a", "b"}}}), false},
      {"score 2", one(score2), true},
      {"score 10", one({{"type", "score"}, {"criteria", json(std::vector<std::string>(10, "l"))}}),
       true},
      {"score 1", one({{"type", "score"}, {"criteria", {"a"}}}), false},
      {"score 11", one({{"type", "score"}, {"criteria", json(std::vector<std::string>(11, "l"))}}),
       false},
      {"score number label", one({{"type", "score"}, {"criteria", {"a", 1}}}), false},
      {"noul without criteria", one(noul), true},
      {"unknown type", one({{"type", "rank"}}), false},
      {"type missing", one(json::object()), false},
      {"image 0", one(with(noul, "image", 0)), true},
      {"image 3", one(with(noul, "image", 3)), true},
      {"image data", one(with(noul, "image", "data:image/png;base64,AAAA")), false},
      {"image -1", one(with(noul, "image", -1)), false},
      {"image 1.5", one(with(noul, "image", 1.5)), false},
      {"image null", one(with(noul, "image", nullptr)), false},
      {"deep video", one(with(noul, "instructions", {{"a", {{{"video", true}}}}})), false},
      {"render media", one(with(noul, "render", "media")), false},
      {"render Media", one(with(noul, "render", "Media")), true},
      {"free keys pass", with(one(noul), "state", "The sky is blue."), true},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
    EXPECT_EQ(validate_decision_request(c.request), c.valid) << c.name;
  }
}

TEST(DecisionRequest, TheErrorBodyNamesTheCodeAndTheFallback) {
  const auto busy = decision_error("DECISION_BUSY");
  EXPECT_EQ(busy.status, http::status::too_many_requests);
  // Compared as text and not as parsed JSON, so the key order and the absence of spaces are fixed
  // too.
  EXPECT_EQ(busy.body,
            R"({"error":{"code":"DECISION_BUSY","fallback":"system2","type":"decision_error"}})");
  EXPECT_EQ(busy.headers[http::field::content_type], "application/json");
  EXPECT_EQ(decision_error("INVALID_DECISION_REQUEST").status, http::status::bad_request);
  // The codes fall into groups by status: an unusable or refusing provider gives 502, while an
  // engine that is off, starting or waiting for the GPU gives 503.
  for (const char* code :
       {"INVALID_PROVIDER_RESPONSE", "PROVIDER_REJECTED", "INVALID_DECISION_RESPONSE"}) {
    EXPECT_EQ(decision_error(code).status, http::status::bad_gateway) << code;
  }
  for (const char* code : {"DECISION_DISABLED", "DECISION_STARTING", "GPU_LEASE_BUSY"}) {
    EXPECT_EQ(decision_error(code).status, http::status::service_unavailable) << code;
  }
}

}  // namespace
}  // namespace vellumo::decision
