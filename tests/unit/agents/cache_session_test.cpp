// The cache-affinity tag. Expected hashes were computed independently with CPython 3.11, whose
// hash() of bytes is SipHash-1-3 and uses the zero key under PYTHONHASHSEED=0:
//   format(hash(input) & 0xffffffffffffffff, "016x")
// for the inputs spelled out beside each case.
#include "agents/cache_session.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vellumo::agents {
namespace {

using nlohmann::json;

// Checks the one-line tag `client=… session=… prefix=… messages=…` made from a request's headers
// and JSON body. Small builders make the inputs, and session_of and prefix_of cut one field out of
// the finished tag, so that the rule tests compare fields with each other and need no literal
// hashes. One fixed key makes those results repeat from run to run. The last test goes through
// derive_cache_session, which takes no key, so it can check only the tag's shape and that it stays
// the same within the process.
const SipHashKey kZeroKey{};

// Inserts the pairs in the order written, so a case can put a header that is searched later in
// front of one that is searched earlier.
RequestHeaders headers_of(std::initializer_list<std::pair<std::string, std::string>> fields) {
  RequestHeaders headers;
  for (const auto& [name, value] : fields) {
    headers.insert(name, value);
  }
  return headers;
}

TEST(CacheSessionTag, MatchesAnIndependentSipHash) {
  struct Case {
    const char* why;
    RequestHeaders headers;
    json body;
    const char* expected;
  };
  // In the first case the length of list content is its part count, 5, but only the first four
  // parts add their type, with "?" for a type that isn't a string and for a bare string; "extra"
  // is thus absent. The third message counts in messages=3 without being hashed. "long content"
  // hashes the full length, 5000, before only the first 4096 bytes.
  const Case cases[] = {
      // session: b"cache-session-v1scoped-harness:opencode\0sess-1"
      // prefix: b"cache-prefix-hint-v1" b"system\0" le64(8) b"be brief\xff"
      //         b"user\0multimodal" le64(5) b"textimage_url??\xff"
      {"own header, two messages",
       headers_of({{"User-Agent", "opencode/1.0"}, {"x-vellumo-session-id", "sess-1"}}),
       json::parse(R"({"messages": [
           {"role": "system", "content": "be brief"},
           {"role": "user", "content": [{"type": "text", "text": "hi"}, {"type": "image_url"},
                                        {"type": 7}, "bare", {"type": "extra"}]},
           {"role": "user", "content": "third"}]})"),
       "client=opencode session=17ede7bc7ef69ce4 prefix=58024542de97634d messages=3"},
      // session: b"cache-session-v1abc"; prefix: b"cache-prefix-hint-v1?\0missing\xff"
      {"generic header, trimmed", headers_of({{"x-session-id", " \tabc  "}}),
       json::parse(R"({"messages": ["not an object"]})"),
       "client=unknown session=3bacf6320744a2d4 prefix=5955961def39a411 messages=1"},
      // prefix: b"cache-prefix-hint-v1?\0structured\xff" b"assistant\0missing\xff"
      {"odd roles and contents", headers_of({}),
       json::parse(R"({"messages": [{"role": 5, "content": null}, {"role": "assistant"},
                                    {"role": "user", "content": "not hashed"}]})"),
       "client=unknown session=missing prefix=b186ba5343cb4da2 messages=3"},
      // prefix: b"cache-prefix-hint-v1user\0" le64(5000) b"x" * 4096 b"\xff"
      {"long content", headers_of({}),
       json{{"messages", json::array({{{"role", "user"}, {"content", std::string(5000, 'x')}}})}},
       "client=unknown session=missing prefix=a5ba7a9411db5700 messages=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(cache_session_tag(kZeroKey, c.headers, c.body), c.expected);
  }
}

std::string session_of(const RequestHeaders& headers) {
  const std::string tag = cache_session_tag(kZeroKey, headers, json::object());
  // 8 is the length of "session="; the value ends at the space before the prefix field.
  const auto start = tag.find("session=") + 8;
  return tag.substr(start, tag.find(' ', start) - start);
}

TEST(CacheSessionTag, SessionHeaderRules) {
  const std::string good = session_of(headers_of({{"x-session-id", "abc"}}));
  const std::string scoped = session_of(headers_of({{"x-vellumo-session-id", "abc"}}));
  // Two bytes outside ASCII, which make a header value unreadable to the tag. That differs from
  // blank: an unreadable value lets the search go on, a blank one ends it.
  const std::string bad_byte = "caf\xc3\xa9";
  // Several cases below expect `good`; were it "missing" itself, they would no longer tell a found
  // session from none.
  ASSERT_NE(good, "missing");
  EXPECT_NE(scoped, good);
  struct Case {
    const char* why;
    RequestHeaders headers;
    std::string expected;
  };
  // The search order is fixed by header name and not by place in the request: "first header wins"
  // inserts x-conversation-id first and still gets the session of x-session-id. The limit is 256
  // bytes after trimming, so a space and 256 letters pass while 257 letters give "missing".
  const Case cases[] = {
      {"no header", headers_of({}), "missing"},
      {"blank own header stops the search",
       headers_of({{"x-vellumo-session-id", "   "}, {"x-session-id", "abc"}}), "missing"},
      {"empty header stops the search",
       headers_of({{"x-opencode-session-id", ""}, {"x-session-id", "abc"}}), "missing"},
      {"unreadable own header passes on but still scopes",
       headers_of({{"x-vellumo-session-id", bad_byte}, {"x-session-id", "abc"}}), scoped},
      {"unreadable generic header passes on",
       headers_of({{"x-opencode-session-id", bad_byte}, {"x-conversation-id", "abc"}}), good},
      {"first header wins", headers_of({{"x-conversation-id", "zzz"}, {"x-session-id", "abc"}}),
       good},
      {"257 bytes", headers_of({{"x-session-id", std::string(257, 'a')}}), "missing"},
      {"257 bytes before trimming", headers_of({{"x-session-id", " " + std::string(256, 'a')}}),
       session_of(headers_of({{"x-session-id", std::string(256, 'a')}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(session_of(c.headers), c.expected);
  }
  // The last case compares two computed sessions, which would also be equal if both were
  // "missing"; this shows that 256 bytes are really accepted.
  EXPECT_NE(session_of(headers_of({{"x-session-id", std::string(256, 'a')}})), "missing");
}

TEST(CacheSessionTag, OwnSessionHeaderIsScopedPerHarness) {
  // The id is "abc" in each call, so a difference can come only from the user agent or the header
  // name.
  const auto with = [](const char* user_agent, const char* header) {
    return session_of(headers_of({{"User-Agent", user_agent}, {header, "abc"}}));
  };
  EXPECT_NE(with("hermes/1", "x-vellumo-session-id"), with("opencode/1", "x-vellumo-session-id"));
  // A generic header's id is hashed without the client's name, so two harnesses that send the same
  // id share a session.
  EXPECT_EQ(with("hermes/1", "x-session-id"), with("opencode/1", "x-session-id"));
}

std::string prefix_of(const json& body) {
  const std::string tag = cache_session_tag(kZeroKey, RequestHeaders(), body);
  // 7 is the length of "prefix="; the space before the messages field ends the value.
  const auto start = tag.find("prefix=") + 7;
  return tag.substr(start, tag.find(' ', start) - start);
}

// The second message is fixed, so two of these bodies differ in their prefix only through the
// first content.
json conversation(const std::string& first_content) {
  return {{"messages", json::array({{{"role", "user"}, {"content", first_content}},
                                    {{"role", "assistant"}, {"content", "ok"}}})}};
}

TEST(CacheSessionTag, PrefixReadsOnlyTheStartOfTheConversation) {
  const std::string head(4096, 'h');
  // Both contents are 4104 bytes long and differ only after byte 4096, which the hash doesn't
  // reach.
  EXPECT_EQ(prefix_of(conversation(head + "one tail")), prefix_of(conversation(head + "two tail")));
  // Here the hashed bytes are equal too, but the lengths are 4100 and 4101, and the full length is
  // part of the hash.
  EXPECT_NE(prefix_of(conversation(head + "tail")), prefix_of(conversation(head + "tail!")));
  EXPECT_NE(prefix_of(conversation("a")), prefix_of(conversation("b")));
  // Only the first two messages feed the prefix, so it holds steady while a conversation grows.
  json third_differs = conversation("a");
  third_differs["messages"].push_back({{"role", "user"}, {"content", "later"}});
  EXPECT_EQ(prefix_of(third_differs), prefix_of(conversation("a")));
}

TEST(CacheSessionTag, CountAndPrefixWithoutMessages) {
  // An empty list, messages that aren't a list, no messages member, a body that is an array and a
  // null body must all give the same tag, without an exception.
  for (const json& body : {json::parse(R"({"messages": []})"), json::parse(R"({"messages": {}})"),
                           json::parse(R"({"prompt": "x"})"), json::array(), json()}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(cache_session_tag(kZeroKey, RequestHeaders(), body),
              "client=unknown session=missing prefix=none messages=0");
  }
}

TEST(DeriveCacheSession, UsesOneRandomKeyForTheWholeRun) {
  const RequestHeaders headers = headers_of({{"User-Agent", "curl/8"}, {"x-session-id", "abc"}});
  const json body = conversation("hello");
  const std::string tag = derive_cache_session(headers, body);
  EXPECT_TRUE(std::regex_match(
      tag, std::regex("client=curl session=[0-9a-f]{16} prefix=[0-9a-f]{16} messages=2")))
      << tag;
  EXPECT_EQ(derive_cache_session(headers, body), tag);
  // The client and the count don't depend on the key, so a difference here must come from the
  // hashes.
  EXPECT_NE(tag, cache_session_tag(kZeroKey, headers, body));
}

}  // namespace
}  // namespace vellumo::agents
