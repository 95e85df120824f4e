// The route table: pattern checks, refusal of overlapping routes, matching, per-router limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/route_table.h"

namespace vellumo::api {
namespace {

using boost::asio::awaitable;

// Fills the handler place in a route. These tests merge and match but do not call it.
Handler unused_handler() {
  return [](HttpRequest) -> awaitable<Response> { co_return CompleteResponse{}; };
}

// The routes offered together by one router; one bad route among them is enough for the whole
// router to be refused.
struct RefusedMerge {
  const char* name;
  std::vector<std::pair<http::verb, std::string>> routes;
};

class RouteTableRefusal : public ::testing::TestWithParam<RefusedMerge> {};

// Merging is all or nothing. The table starts with one route, so a size still at 1 shows that
// nothing from the refused router stayed behind.
TEST_P(RouteTableRefusal, RefusesTheRouterAndAddsNoneOfItsRoutes) {
  RouteTable table;
  ASSERT_TRUE(table.merge(std::move(Router("main").add(http::verb::get, "/health",
                                                        unused_handler()))));
  Router router("continuity");
  for (const auto& [method, pattern] : GetParam().routes) {
    router.add(method, pattern, unused_handler());
  }
  EXPECT_FALSE(table.merge(std::move(router)).has_value());
  EXPECT_EQ(table.routes().size(), 1u);
}

// Overlaps are refused both against routes already in the table, as with "/health", and inside the
// router itself, as with "recoverable" and "{id}", which would both match the same path. The last
// case puts a valid route first, which would be left in the table if routes were added one by one
// as they were checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteTableRefusal,
    ::testing::Values(
        RefusedMerge{"NoLeadingSlash", {{http::verb::get, "v1/models"}}},
        RefusedMerge{"StrayBrace", {{http::verb::get, "/v1/task{id}"}}},
        RefusedMerge{"EmptyParameterName", {{http::verb::get, "/v1/{}"}}},
        RefusedMerge{"RepeatedParameterName", {{http::verb::get, "/v1/{id}/{id}"}}},
        RefusedMerge{"SameRouteAsAnotherRouter", {{http::verb::get, "/health"}}},
        RefusedMerge{"ParameterOverlapsLiteral",
                     {{http::verb::post, "/v1/tasks/recoverable"},
                      {http::verb::post, "/v1/tasks/{id}"}}},
        RefusedMerge{"ValidRouteBeforeABadOne",
                     {{http::verb::get, "/v1/fine"}, {http::verb::get, "/v1/{"}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Matching works on segments that are already split and decoded, over the routes of all merged
// routers.
TEST(RouteTable, MatchesMethodAndPathBindingParametersAndTellsNotFoundFromWrongMethod) {
  RouteTable table;
  Router main("main");
  main.add(http::verb::get, "/v1/vellumo/logs", unused_handler())
      .add(http::verb::delete_, "/v1/vellumo/logs", unused_handler())
      .add(http::verb::delete_, "/v1/vellumo/queue/{request_id}", unused_handler());
  ASSERT_TRUE(table.merge(std::move(main)));
  ASSERT_TRUE(table.merge(std::move(Router("continuity").add(
      http::verb::post, "/v1/vellumo/continuity/tasks/{id}/claim", unused_handler()))));

  // The segment with a space is bound to "id" unchanged, showing that a parameter takes the
  // decoded text.
  const std::vector<std::string> claim = {"v1", "vellumo", "continuity", "tasks", "t 1", "claim"};
  auto matched = table.match(http::verb::post, claim);
  ASSERT_TRUE(matched.has_value());
  EXPECT_EQ(matched->route->router, "continuity");
  EXPECT_EQ(matched->path_params.find("id"), "t 1");

  const std::vector<std::string> logs = {"v1", "vellumo", "logs"};
  auto wrong_method = table.match(http::verb::post, logs);
  // The path exists under other methods, so the error lists those, in the order they were added.
  ASSERT_FALSE(wrong_method.has_value());
  EXPECT_EQ(wrong_method.error().allowed,
            (std::vector<http::verb>{http::verb::get, http::verb::delete_}));

  // A parameter stands for exactly one segment. Five segments do not fit the four of the queue
  // pattern, so no method would help and `allowed` has nothing to offer.
  const std::vector<std::string> deeper = {"v1", "vellumo", "queue", "a", "b"};
  auto unknown = table.match(http::verb::delete_, deeper);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_FALSE(unknown.error().method_not_allowed());
}

// The limit is stored per route at merging. A router built without one gets the server's limit,
// and a later router's own limit of 8 × 1024 × 1024 bytes leaves the earlier route untouched.
TEST(RouteTable, RouterBodyLimitReplacesTheServerLimitForItsRoutesOnly) {
  RouteTable table;
  ASSERT_TRUE(table.merge(
      std::move(Router("main").add(http::verb::post, "/v1/chat/completions", unused_handler()))));
  ASSERT_TRUE(table.merge(std::move(
      Router("decision", 8'388'608).add(http::verb::post, "/v1/systemone", unused_handler()))));
  ASSERT_EQ(table.routes().size(), 2u);
  EXPECT_EQ(table.routes()[0].body_limit, kServerBodyLimit);
  EXPECT_EQ(table.routes()[1].body_limit, 8'388'608u);
  EXPECT_EQ(table.routes()[1].router, "decision");
}

}  // namespace
}  // namespace vellumo::api
