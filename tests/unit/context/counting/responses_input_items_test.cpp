// The Responses count body of chat requests: messages, content parts, tool calls and tools.
#include "context/counting/responses_input_items.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_write.h"

namespace vellumo::context {
namespace {

struct ConversionCase {
  const char* name;
  const char* request;
  const char* expected;  // compact, keys in ascending order
};

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, GiveTheResponsesCountBody) {
  const auto request = nlohmann::json::parse(GetParam().request);
  EXPECT_EQ(to_compact(to_responses_input_items(request)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ResponsesInputItems, Conversions,
    ::testing::Values(
        ConversionCase{
            "tool_result_parts_joined",
            R"({"messages":[{"role":"tool","tool_call_id":"c1","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}]})",
            R"({"input":[{"call_id":"c1","output":"ab","type":"function_call_output"}],"model":"Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1","tools":[]})"},
        ConversionCase{"text_message_and_model",
                       R"({"model":"m","messages":[{"role":"user","content":"hi"}]})",
                       R"({"input":[{"content":"hi","role":"user"}],"model":"m","tools":[]})"},
        ConversionCase{
            "content_parts_by_role",
            R"({"messages":[{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"data:x"}},{"type":"input_image","image_url":"u","detail":"low"},{"type":"text"}]},{"content":[{"type":"text","text":"q"},{"type":"image_url","image_url":"bare"}]}]})",
            R"({"input":[{"content":[{"text":"a","type":"output_text"},{"image_url":"data:x","type":"input_image"},{"detail":"low","image_url":"u","type":"input_image"},{"text":"","type":"output_text"}],"role":"assistant"},{"content":[{"text":"q","type":"input_text"},{"image_url":"","type":"input_image"}],"role":"user"}],"model":"Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1","tools":[]})"},
        ConversionCase{
            "tool_calls_after_their_text",
            R"({"messages":[{"role":"assistant","content":"looking","tool_calls":[{"id":"c1","type":"function","function":{"name":"ls","arguments":"{\"a\":1}"}},{"function":{}}]}]})",
            R"({"input":[{"content":[{"text":"looking","type":"output_text"}],"role":"assistant"},{"arguments":"{\"a\":1}","call_id":"c1","name":"ls","type":"function_call"},{"arguments":"","call_id":"","name":"","type":"function_call"}],"model":"Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1","tools":[]})"},
        ConversionCase{
            "empty_tool_calls_without_text",
            R"({"messages":[{"role":"assistant","content":[{"type":"text","text":""}],"tool_calls":[]}]})",
            R"({"input":[],"model":"Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1","tools":[]})"},
        ConversionCase{
            "odd_members_read_as_absent",
            R"({"model":3,"messages":[{"role":5},"hi",{"role":"tool","tool_call_id":7,"content":{"text":"x"}}],"tools":{}})",
            R"({"input":[{"content":"","role":"user"},{"content":"","role":"user"},{"call_id":"","output":"","type":"function_call_output"}],"model":"Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1","tools":[]})"},
        ConversionCase{
            "tools",
            R"({"messages":"x","tools":[{"type":"function","function":{"name":"ls","description":"d","parameters":{"type":"object"},"strict":true,"extra":1}},{"type":"web_search"}]})",
            R"({"input":[],"model":"Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1","tools":[{"description":"d","name":"ls","parameters":{"type":"object"},"strict":true,"type":"function"},{"type":"web_search"}]})"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace vellumo::context
