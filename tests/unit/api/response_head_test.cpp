// An answer's head is written byte for byte as Beast's serializer writes it.
#include "api/response_head.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace vellumo::api {
namespace {

namespace http = boost::beast::http;

// The head as Beast's serializer writes it.
template <class Body>
std::string serialized_head(http::response<Body>& message) {
  // Serves as the reference for `response_head_bytes`. Splitting makes the serializer hand out the
  // head apart from the body, so the loop can stop at `is_header_done()` without any body bytes
  // collected.
  http::response_serializer<Body> serializer(message);
  serializer.split(true);
  std::string bytes;
  boost::system::error_code error;
  while (!error && !serializer.is_header_done()) {
    serializer.next(error, [&](boost::system::error_code&, const auto& buffers) {
      for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
        bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      // Tells the serializer these bytes are written. Without it `next` would offer the same
      // buffers again and the loop would not end.
      serializer.consume(boost::beast::buffer_bytes(buffers));
    });
  }
  return bytes;
}

// `shape` alters a prepared HTTP/1.1 200 message, so a case spells out just its difference from
// that.
struct HeadCase {
  const char* name;
  std::function<void(http::response<http::string_body>&)> shape;
};

class ResponseHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ResponseHead, IsWhatBeastsSerializerWrites) {
  http::response<http::string_body> message;
  message.version(11);
  message.result(http::status::ok);
  message.body() = R"({"ok":true})";
  GetParam().shape(message);

  // The function under test gets the header part alone, so anything about the body must already be
  // in the fields.
  EXPECT_EQ(response_head_bytes(message.base()), serialized_head(message));
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ResponseHead,
    ::testing::Values(
        HeadCase{"PlainWithLength",
                 [](auto& m) {
                   // `prepare_payload()` derives Content-Length from the body, here 11 bytes.
                   m.set(http::field::content_type, "application/json");
                   m.prepare_payload();
                 }},
        HeadCase{"FieldsInTheirOrder",
                 [](auto& m) {
                   m.set("x-request-id", "req-7");
                   m.set(http::field::access_control_allow_origin, "http://localhost:5173");
                   m.set("X-Empty", "");
                   // `insert` keeps both fields of the same name, where `set` would replace the
                   // first.
                   m.insert("X-Twice", "1");
                   m.insert("X-Twice", "2");
                   m.prepare_payload();
                 }},
        HeadCase{"CloseOnHttp11", [](auto& m) { m.keep_alive(false); }},
        HeadCase{"KeepAliveOnHttp10",
                 [](auto& m) {
                   // The version has to be set first, because `keep_alive` consults it:
                   // persistence is the default in HTTP/1.1 but must be stated in HTTP/1.0.
                   m.version(10);
                   m.keep_alive(true);
                 }},
        HeadCase{"Chunked", [](auto& m) { m.chunked(true); }},
        HeadCase{"ErrorStatus", [](auto& m) { m.result(http::status::service_unavailable); }},
        HeadCase{"OwnReason",
                 [](auto& m) {
                   m.result(503);
                   m.reason("Loading model");
                 }},
        HeadCase{"CodeWithoutReason", [](auto& m) { m.result(599); }},
        HeadCase{"NoFields", [](auto& m) { m.clear(); }}),
    [](const auto& test) { return std::string(test.param.name); });

// The head of a chunked answer without a body type of its own, as the stream's head is written.
TEST(ResponseHeadOfStream, IsWhatBeastsSerializerWrites) {
  // With an empty body type and chunked encoding, the head carries no length.
  http::response<http::empty_body> message;
  message.version(11);
  message.result(http::status::ok);
  message.set(http::field::content_type, "text/event-stream");
  message.chunked(true);

  EXPECT_EQ(response_head_bytes(message.base()), serialized_head(message));
}

}  // namespace
}  // namespace vellumo::api
