#pragma once
// Reading a GatewayErrorBody answer in tests: {"error":{"message":<text>,"type":"vellumo_error"}}
// and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::chat::testing {

// The message of a GatewayErrorBody, after checking its exact shape.
inline std::string gateway_error_message(std::string_view body) {
  const nlohmann::json parsed = nlohmann::json::parse(body);
  EXPECT_EQ(parsed.size(), 1u) << body;
  const nlohmann::json& error = parsed.at("error");
  EXPECT_EQ(error.size(), 2u) << body;
  EXPECT_EQ(error.at("type"), "vellumo_error");
  return error.at("message").get<std::string>();
}

}  // namespace vellumo::chat::testing
