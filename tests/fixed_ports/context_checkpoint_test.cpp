// POST /v1/vellumo/context/checkpoint over real loopback HTTP, against the BrambleDex runner's
// double on its fixed address: the order of the refusals, the two requests sent to the runner
// and how its answers are mapped. A peer that is not this machine cannot reach the loopback
// listener, so the peer check calls the handler itself.
//
// The proof and the scope digest were computed independently with Python's hmac and hashlib:
//   key = bytes(range(32)), identity = "0123456789abcdef" * 4,
//   model = "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf",
//   proof = hmac(key, "vellumo-harness-request-proof-v1/hermes/" + model + "/" + identity),
//   scope = hmac(key, "vellumo-harness-archive-scope-v1/hermes/" + model + "/" + identity),
//   digest = sha256("vellumo-disk-recall-v1:" + scope).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/routes/context_checkpoint_route.h"
#include "core/settings/backend_config.h"
#include "fakes/fake_brambledex_runner.h"
#include "support/harness_enrollment.h"
#include "unit/chat/chat_frame_fixture.h"
#include "unit/chat/gateway_error_body.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using api::testing::TestHttpClient;
using nlohmann::json;
using testing::ChatFrameFixture;
using testing::gateway_error_message;
using vellumo::testing::ScriptedAnswer;
using vellumo::testing::SeenRequest;

// Sends checkpoint requests with harness headers to the gateway and checks both the caller's
// answer and the requests the runner's double recorded. SetUp enrolls the harness and selects the
// managed backend; send() then goes through a real socket, while handle() calls the handler's
// coroutine directly to choose the peer and the time-out. The refusal table rests on the order of
// the route's checks: peer, headers, body size and form, runtime, receipt form, and only then the
// runner. A row that breaks several things at once must get the answer of the earliest check.
constexpr char kRoute[] = "vellumo/context/checkpoint";
constexpr char kListPath[] = "/v1/context/checkpoints";
constexpr char kFetchPath[] = "/v1/context/checkpoint";
constexpr char kRunnerKey[] = "runner-key-7";
constexpr char kReceipt[] = "00112233445566778899aabbccddeeff";
// The identity is part of the signed text, so the proof and the scope digest below hold for this
// value only and must be recomputed with it.
const std::string kIdentity(
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const std::string kHermesProof(
    "7c5469f1c799fd88fb492f329823d070473f7de0c82f9b855b5ad2f6a5651fc9");
const std::string kHermesScopeDigest(
    "b49cae84f5d9110dd39867d132ffbe59184320ed4164f63e7f307acd9b5770f7");
// A proof of the right form that the key did not make.
const std::string kWrongProof(
    "7c5469f1c799fd88fb492f329823d070473f7de0c82f9b855b5ad2f6a5651fc8");

using Headers = std::vector<std::pair<std::string, std::string>>;

// The refusal rows are built from this set during static initialisation, which follows the order
// of definition within a file, so it must stay above kRefusals.
const Headers kHermesHeaders = {{"x-vellumo-harness", "hermes"},
                                {"x-vellumo-session-id", kIdentity},
                                {"x-vellumo-session-proof", kHermesProof}};

// The Hermes headers with `name` left out, or with its value replaced by `value`.
Headers hermes_headers_changed(const std::string& name, std::optional<std::string> value) {
  Headers headers;
  for (const auto& [key, original] : kHermesHeaders) {
    // Names are compared byte for byte. A name that is not in kHermesHeaders gives an unchanged
    // copy; it is not added.
    if (key != name) {
      headers.emplace_back(key, original);
    } else if (value) {
      // With nullopt neither branch runs and the header is dropped, whereas an empty string would
      // keep it with an empty value.
      headers.emplace_back(key, *value);
    }
  }
  return headers;
}

// The receipt is not checked here, so that malformed ones can be sent: "ABC" gives
// {"receipt":"ABC"}.
std::string receipt_body(const std::string& receipt) {
  return json{{"receipt", receipt}}.dump();
}

// The members are public because the free functions and lambdas of the refusal table, which are
// not members, change the fixture through a reference.
class ContextCheckpointTest : public ChatFrameFixture {
 public:
  void SetUp() override {
    ChatFrameFixture::SetUp();
    // Started after the test engine: a child inherits the listening socket of a server that
    // already runs, and would keep the runner's port open once the runner is gone.
    runner_.emplace();
    // Only this harness is enrolled, which is what makes "opencode" an unknown one in the
    // HarnessNotEnrolled row.
    vellumo::testing::enroll_harness(local_app_data(), "hermes");
    select_managed_runtime();
  }

  // The defaults describe a backend the route accepts; refusal rows replace the key or the base
  // URL. A failed ASSERT in here returns from this helper only, so the test is marked as failed
  // while its caller runs on.
  void select_managed_runtime(std::string api_key = kRunnerKey,
                              std::string base_url = std::string(core::kBrambleDexBaseUrl)) {
    ASSERT_TRUE(state_->backend_config.set(core::BackendConfig{
        .mode = core::BackendMode::brambledex,
        .base_url = std::move(base_url),
        .api_key = std::move(api_key),
        .model = std::string(core::kBrambleDexModel)}));
  }

  Reply send(const std::string& body, const Headers& headers = kHermesHeaders) {
    auto message = post(kRoute, body);
    for (const auto& [name, value] : headers) {
      // insert() adds a field and does not replace one, so a name already set by post() would be
      // sent twice.
      message.insert(name, value);
    }
    TestHttpClient client(endpoint_);
    return client.exchange(message);
  }

  // The handler's answer for a call from `peer`, without the socket.
  api::CompleteResponse handle(const std::string& peer, std::chrono::milliseconds timeout,
                               const Headers& headers = kHermesHeaders, std::string body = "{}") {
    api::HttpRequest request;
    request.method = http::verb::post;
    // kRoute carries no version prefix, so the path that a real request would have is completed
    // here.
    request.path = std::string("/v1/") + kRoute;
    for (const auto& [name, value] : headers) {
      request.headers.insert(name, value);
    }
    request.body = std::move(body);
    // No socket stands behind this address, which is how a test can pose as 10.0.0.9. make_address
    // throws on text that is not an address.
    request.peer = {boost::asio::ip::make_address(peer), 40000};
    auto answer = boost::asio::co_spawn(
        runtime_.executor(), api::context_checkpoint_handler(state_, std::move(request), timeout),
        boost::asio::use_future);
    // A late answer is recorded as a failure here, but the get() below still waits until the
    // handler ends.
    EXPECT_EQ(answer.wait_for(kLiveness), std::future_status::ready);
    api::Response response = answer.get();
    EXPECT_TRUE(std::holds_alternative<api::CompleteResponse>(response));
    // For another kind of response std::get throws std::bad_variant_access, after the check above
    // has recorded the reason.
    return std::get<api::CompleteResponse>(std::move(response));
  }

  // Optional, so that SetUp decides when the double starts listening and ClosedRunnerIsUnavailable
  // can drop it in the middle of a test.
  std::optional<vellumo::testing::FakeBrambleDexRunner> runner_;
};

// A refusal: its status and text, no request id, no cache-control.
void expect_refusal(const Reply& reply, http::status status, const std::string& message) {
  EXPECT_EQ(reply.result(), status) << reply.body();
  EXPECT_EQ(gateway_error_message(reply.body()), message);
  // Checkpoint answers carry "no-store", so the missing header also tells a refusal apart from a
  // success.
  EXPECT_EQ(reply.count(http::field::cache_control), 0u);
  EXPECT_EQ(reply.count("x-request-id"), 0u);
}

// A refusal decided before the runner is asked.
struct RefusalCase {
  // Becomes part of the gtest test name, so it must be unique in the table and made of letters and
  // digits.
  std::string name;
  // Called after SetUp and just before the request, so it can undo the managed runtime selected
  // there.
  std::function<void(ContextCheckpointTest&)> setup;
  std::string body;
  Headers headers;
  http::status status;
  std::string message;
};

// gtest finds this overload through argument-dependent lookup and prints the name where it would
// otherwise dump the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

constexpr char kScopeRequired[] = "Verified harness scope required";
constexpr char kInvalidSelector[] = "Invalid checkpoint selector";
constexpr char kInvalidReceipt[] = "Invalid checkpoint receipt";
constexpr char kManagedRuntime[] = "Context recovery requires the managed runtime";

// Fills the setup field of rows that keep the managed runtime; calling an empty std::function
// would throw std::bad_function_call.
void no_setup(ContextCheckpointTest&) {}

// The rows rely on a default BackendConfig meaning tandrel2. The second assertion pins that, so a
// changed default shows up here and not as a puzzling refusal text.
void select_tandrel2(ContextCheckpointTest& fixture) {
  ASSERT_TRUE(fixture.state_->backend_config.set(core::BackendConfig{}));
  ASSERT_EQ(fixture.state_->backend_config.get()->mode.text(), "tandrel2");
}

// Within 1024 bytes the same selector reads as valid (see PaddedSelectorAtTheLimitIsRead).
std::string padded_selector(std::size_t size) {
  std::string body = "{}";
  // JSON allows trailing spaces, so the body remains the selector {} and only its size changes:
  // 1025 gives the two braces and 1023 spaces. A size below 2 would cut the braces themselves.
  body.resize(size, ' ');
  return body;
}

// Rows that break several rules fix the order of the checks. HeadersBeforeBodyAndRuntime has a
// wrong proof, 1025 bytes and another backend, and must answer 403; SizeBeforeRuntime answers 400
// where the backend alone would give 503; RuntimeBeforeReceipt answers 503 although "ABC" is no
// receipt. The upper-case rows show that hex digits are accepted in lower case only, for the proof
// as well as the receipt.
const RefusalCase kRefusals[] = {
    {"MissingHarness", no_setup, "{}", hermes_headers_changed("x-vellumo-harness", std::nullopt),
     http::status::forbidden, kScopeRequired},
    {"MissingSessionId", no_setup, "{}",
     hermes_headers_changed("x-vellumo-session-id", std::nullopt), http::status::forbidden,
     kScopeRequired},
    {"MissingProof", no_setup, "{}",
     hermes_headers_changed("x-vellumo-session-proof", std::nullopt), http::status::forbidden,
     kScopeRequired},
    {"ProofNotVisibleAscii", no_setup, "{}",
     hermes_headers_changed("x-vellumo-session-proof", kHermesProof + "\xc3\xa9"),
     http::status::forbidden, kScopeRequired},
    {"WrongProof", no_setup, "{}", hermes_headers_changed("x-vellumo-session-proof", kWrongProof),
     http::status::forbidden, kScopeRequired},
    {"UpperCaseProof", no_setup, "{}",
     hermes_headers_changed("x-vellumo-session-proof",
                            "7C5469F1C799FD88FB492F329823D070473F7DE0C82F9B855B5AD2F6A5651FC9"),
     http::status::forbidden, kScopeRequired},
    {"HarnessNotEnrolled", no_setup, "{}", hermes_headers_changed("x-vellumo-harness", "opencode"),
     http::status::forbidden, kScopeRequired},
    {"HeadersBeforeBodyAndRuntime", select_tandrel2, padded_selector(1025),
     hermes_headers_changed("x-vellumo-session-proof", kWrongProof), http::status::forbidden,
     kScopeRequired},
    {"EmptyBody", no_setup, "", kHermesHeaders, http::status::bad_request, kInvalidSelector},
    {"NumberReceipt", no_setup, R"({"receipt":5})", kHermesHeaders, http::status::bad_request,
     kInvalidSelector},
    {"ExtraKey", no_setup, std::string(R"({"receipt":")") + kReceipt + R"(","x":1})",
     kHermesHeaders, http::status::bad_request, kInvalidSelector},
    {"RepeatedReceipt", no_setup, R"({"receipt":null,"receipt":null})", kHermesHeaders,
     http::status::bad_request, kInvalidSelector},
    {"TrailingText", no_setup, "{} []", kHermesHeaders, http::status::bad_request,
     kInvalidSelector},
    {"PaddedSelectorOverTheLimit", no_setup, padded_selector(1025), kHermesHeaders,
     http::status::bad_request, kInvalidSelector},
    {"SizeBeforeRuntime", select_tandrel2, padded_selector(1025), kHermesHeaders,
     http::status::bad_request, kInvalidSelector},
    {"Tandrel2", select_tandrel2, "{}", kHermesHeaders, http::status::service_unavailable,
     kManagedRuntime},
    {"RuntimeWithoutApiKey", [](ContextCheckpointTest& f) { f.select_managed_runtime(""); },
     "{}", kHermesHeaders, http::status::service_unavailable, kManagedRuntime},
    {"RuntimeOnAnotherBase",
     [](ContextCheckpointTest& f) {
       // The key is the accepted one, so the refusal comes from the base URL alone.
       f.select_managed_runtime(kRunnerKey, "http://127.0.0.1:51436/v1/");
     },
     "{}", kHermesHeaders, http::status::service_unavailable, kManagedRuntime},
    {"PoisonedConfigLock",
     [](ContextCheckpointTest& f) { f.state_->backend_config.poison_for_testing(); }, "{}",
     kHermesHeaders, http::status::service_unavailable, kManagedRuntime},
    {"RuntimeBeforeReceipt", select_tandrel2, receipt_body("ABC"), kHermesHeaders,
     http::status::service_unavailable, kManagedRuntime},
    {"UpperCaseReceipt", no_setup, receipt_body("00112233445566778899AABBCCDDEEFF"),
     kHermesHeaders, http::status::bad_request, kInvalidReceipt},
    {"ReceiptOf31", no_setup, receipt_body(std::string(kReceipt).substr(1)), kHermesHeaders,
     http::status::bad_request, kInvalidReceipt},
    {"ReceiptOf33", no_setup, receipt_body(std::string(kReceipt) + "0"), kHermesHeaders,
     http::status::bad_request, kInvalidReceipt},
};

// Uses WithParamInterface because TestWithParam would bring in ::testing::Test a second time
// beside the fixture's own.
class ContextCheckpointRefusal : public ContextCheckpointTest,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ContextCheckpointRefusal, IsAnsweredBeforeTheRunnerIsAsked) {
  const RefusalCase& refusal = GetParam();
  refusal.setup(*this);

  const Reply reply = send(refusal.body, refusal.headers);

  expect_refusal(reply, refusal.status, refusal.message);
  // Looks at the double's whole request log, not just the two checkpoint paths, so a stray probe
  // of the runner would fail the row as well.
  EXPECT_TRUE(runner_->server().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(ContextCheckpoint, ContextCheckpointRefusal,
                         ::testing::ValuesIn(kRefusals),
                         [](const auto& test_param) { return test_param.param.name; });

// Together with the 1025-byte rows this pins the limit: 1024 bytes are still read. Nothing is
// scripted, so the double's own answer for the list path serves.
TEST_F(ContextCheckpointTest, PaddedSelectorAtTheLimitIsRead) {
  const Reply reply = send(padded_selector(1024));

  EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
  EXPECT_EQ(runner_->server().requests_to(kListPath).size(), 1u);
}

// The runner's request carries the caller's scope digest and the backend's key.
void expect_runner_headers(const SeenRequest& request) {
  EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kRunnerKey);
  // Another harness or identity would give another digest, so equality here shows that the lookup
  // is bound to this caller's scope.
  EXPECT_EQ(request.header("x-vellumo-context-scope"), kHermesScopeDigest);
}

TEST_F(ContextCheckpointTest, WithoutReceiptListsTheScopesCheckpoints) {
  // Keys out of order at every level, with space between the tokens.
  runner_->server().script(
      http::verb::get, kListPath,
      {ScriptedAnswer{.body = R"({"z": [{"b": 2, "a": {"y": null, "x": 1.5}}], "m": "t"})"}});

  // A missing receipt and a null one must both mean "list". The double gives its one scripted
  // answer to both requests.
  for (const char* body : {"{}", R"({"receipt":null})"}) {
    SCOPED_TRACE(body);
    const Reply reply = send(body);

    EXPECT_EQ(reply.result(), http::status::ok);
    // Compared as text and not as parsed JSON, because the route writes the runner's answer anew:
    // keys sorted at every level and no spaces, while array order and values such as 1.5 stay as
    // they were.
    EXPECT_EQ(reply.body(), R"({"m":"t","z":[{"a":{"x":1.5,"y":null},"b":2}]})");
    EXPECT_EQ(reply[http::field::cache_control], "no-store");
    EXPECT_EQ(reply.count("x-request-id"), 0u);
  }
  const auto requests = runner_->server().requests_to(kListPath);
  ASSERT_EQ(requests.size(), 2u);
  for (const SeenRequest& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.body, "");
    expect_runner_headers(request);
  }
  // A null receipt must not be taken for a receipt to fetch.
  EXPECT_TRUE(runner_->server().requests_to(kFetchPath).empty());
  EXPECT_TRUE(log_entries().empty()) << "the route writes no log entry";
}

TEST_F(ContextCheckpointTest, ReceiptFetchesThatCheckpoint) {
  runner_->server().script(http::verb::post, kFetchPath,
                           {vellumo::testing::json_answer({{"receipt", kReceipt}, {"turns", 3}})});

  // The extra spaces are valid JSON, so the selector has to be parsed and not matched as text.
  const Reply reply = send(" {\"receipt\" : \"" + std::string(kReceipt) + "\"} ");

  EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
  EXPECT_EQ(json::parse(reply.body()), json({{"receipt", kReceipt}, {"turns", 3}}));
  EXPECT_EQ(reply[http::field::cache_control], "no-store");
  const auto requests = runner_->server().requests();
  // Counts requests to all paths, so a listing made before the fetch would fail here.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kFetchPath);
  // The runner gets compact JSON without the caller's spaces, which shows that the body is rebuilt
  // from the parsed receipt and not passed through.
  EXPECT_EQ(requests[0].body, std::string(R"({"receipt":")") + kReceipt + "\"}");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  expect_runner_headers(requests[0]);
}

// How a runner answer that is not a checkpoint reaches the caller.
struct RunnerAnswerCase {
  const char* name;
  ScriptedAnswer answer;
  http::status status;
  const char* message;
};

void PrintTo(const RunnerAnswerCase& c, std::ostream* os) { *os << c.name; }

// A 2xx answer without JSON becomes 502, a 404 stays 404, and both 500 and 302 become 503. The
// redirect is a failure even though its body is valid JSON. The runner's own error text, such as
// "boom", is replaced by the route's message.
const RunnerAnswerCase kRunnerAnswers[] = {
    {"NoContent", {.status = 204, .content_type = std::nullopt}, http::status::bad_gateway,
     "Invalid checkpoint response"},
    {"NotJson", {.status = 200, .body = "checkpoint", .content_type = "text/plain"},
     http::status::bad_gateway, "Invalid checkpoint response"},
    {"NotFound", {.status = 404, .body = R"({"error":"unknown receipt"})"},
     http::status::not_found, "Checkpoint unavailable or failed verification"},
    {"ServerError", {.status = 500, .body = R"({"error":"boom"})"},
     http::status::service_unavailable, "Checkpoint unavailable or failed verification"},
    {"Redirect", {.status = 302, .body = "{}"}, http::status::service_unavailable,
     "Checkpoint unavailable or failed verification"},
};

class ContextCheckpointRunnerAnswer : public ContextCheckpointTest,
                                      public ::testing::WithParamInterface<RunnerAnswerCase> {};

TEST_P(ContextCheckpointRunnerAnswer, IsMappedToItsRefusal) {
  runner_->server().script(http::verb::post, kFetchPath, {GetParam().answer});

  const Reply reply = send(receipt_body(kReceipt));

  expect_refusal(reply, GetParam().status, GetParam().message);
  // One request also for the 500 and the 302 shows that the route neither retries nor falls back
  // to another try.
  EXPECT_EQ(runner_->server().requests_to(kFetchPath).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ContextCheckpoint, ContextCheckpointRunnerAnswer,
                         ::testing::ValuesIn(kRunnerAnswers),
                         [](const auto& test_param) {
                           // gtest wants a std::string from the name generator, while this table
                           // holds its names as const char*.
                           return std::string(test_param.param.name);
                         });

TEST_F(ContextCheckpointTest, ClosedRunnerIsUnavailable) {
  // Destroying the double closes its port, so the route's connection attempt fails; the text
  // differs from the one for a runner that answers badly.
  runner_.reset();

  const Reply reply = send("{}");

  expect_refusal(reply, http::status::service_unavailable, "Checkpoint service unavailable");
}

TEST_F(ContextCheckpointTest, RunnerPastTheTimeOutIsUnavailable) {
  // The delay of 60 s is 300 times the 200 ms time-out used below, so a prompt answer can only
  // come from the time-out.
  runner_->server().script(http::verb::get, kListPath,
                           {ScriptedAnswer{.body = "{}", .delay = std::chrono::seconds{60}}});

  const api::CompleteResponse answer = handle("127.0.0.1", std::chrono::milliseconds{200});

  EXPECT_EQ(answer.status, http::status::service_unavailable);
  EXPECT_EQ(gateway_error_message(answer.body), "Checkpoint service unavailable");
  // The request did reach the runner, which sets this case apart from the closed runner although
  // the caller reads the same text.
  EXPECT_EQ(runner_->server().requests_to(kListPath).size(), 1u);
}

// The peer is checked first: a foreign caller is refused even without any harness header and
// with a body that is no selector, so it learns nothing about what else is missing.
TEST_F(ContextCheckpointTest, OnlyLoopbackPeersAreServed) {
  struct Case {
    const char* peer;
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.1", true},         {"127.200.3.4", true},  {"::1", true},
      {"10.0.0.9", false},         {"192.168.1.20", false}, {"::2", false},
      {"::ffff:127.0.0.1", false}, {"0.0.0.0", false},
  };
  // The double's log grows over the whole loop, so it is compared with a running total: 1, 2 and 3
  // after the served peers, then still 3 after each refused one.
  std::size_t served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    if (c.served) {
      const api::CompleteResponse answer = handle(c.peer, Timing{}.context_checkpoint);
      ++served;
      EXPECT_EQ(answer.status, http::status::ok) << answer.body;
    } else {
      const api::CompleteResponse answer =
          handle(c.peer, Timing{}.context_checkpoint, {}, "not a selector");
      EXPECT_EQ(answer.status, http::status::forbidden);
      EXPECT_EQ(gateway_error_message(answer.body),
                "Context recovery requires a loopback client");
    }
    EXPECT_EQ(runner_->server().requests_to(kListPath).size(), served);
  }
}

}  // namespace
}  // namespace vellumo::chat
