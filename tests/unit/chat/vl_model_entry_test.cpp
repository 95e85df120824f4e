// How one element of a Vision endpoint's model list becomes an entry of the Vision settings.
#include "chat/vision/vl_model_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumo::chat {
namespace {

using nlohmann::json;

struct EntryCase {
  const char* name;
  json element;
  std::optional<VlModelEntry> entry;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

const EntryCase kCases[] = {
    {"TrimmedUpperCaseVlIdIsAGuess",
     {{"id", "  Qwen2-VL-7B  "}},
     VlModelEntry{"Qwen2-VL-7B", true, false}},
    {"IdWithoutAKnownFragmentIsAGuessOfNo",
     {{"id", "llama-3.1-8b"}},
     VlModelEntry{"llama-3.1-8b", false, false}},
    {"EveryFamilyFragmentCounts",
     {{"id", "openai/GPT-4o-mini"}},
     VlModelEntry{"openai/GPT-4o-mini", true, false}},
    {"ArchitectureModalitiesWinOverTheId",
     {{"id", "qwen-vl-text"}, {"architecture", {{"input_modalities", json::array({"text"})}}}},
     VlModelEntry{"qwen-vl-text", false, true}},
    {"ArchitectureModalitiesDeclareImages",
     {{"id", "m"}, {"architecture", {{"input_modalities", json::array({"text", "IMAGE"})}}}},
     VlModelEntry{"m", true, true}},
    {"TopLevelInputModalities",
     {{"id", "m"}, {"input_modalities", json::array({"vision"})}},
     VlModelEntry{"m", true, true}},
    {"EmptyModalitiesDeclareNoVision",
     {{"id", "llava-1.6"}, {"modalities", json::array()}},
     VlModelEntry{"llava-1.6", false, true}},
    {"ModalitiesStringFallsBackToCapabilities",
     {{"id", "m"}, {"modalities", "image"}, {"capabilities", {{"vision", true}}}},
     VlModelEntry{"m", true, true}},
    {"FirstModalityListFoundDecidesEvenWhenNotAnArray",
     {{"id", "m"},
      {"input_modalities", nullptr},
      {"modalities", json::array({"image"})},
      {"vision", false}},
     VlModelEntry{"m", false, true}},
    {"CapabilitiesBeforeTheVisionMember",
     {{"id", "pixtral"}, {"capabilities", {{"vision", false}}}, {"vision", true}},
     VlModelEntry{"pixtral", false, true}},
    {"VisionMember", {{"id", "m"}, {"vision", true}}, VlModelEntry{"m", true, true}},
    {"NonBooleanVisionDeclaresNothing",
     {{"id", "gemini-pro"}, {"vision", "yes"}},
     VlModelEntry{"gemini-pro", true, false}},
    {"NumericIdIsLeftOut", {{"id", 7}, {"vision", true}}, std::nullopt},
    {"BlankIdIsLeftOut", {{"id", " \t"}}, std::nullopt},
    {"MissingIdIsLeftOut", {{"object", "model"}}, std::nullopt},
    {"ElementThatIsNoObjectIsLeftOut", "qwen-vl", std::nullopt},
};

class VlModelEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(VlModelEntryTest, ClassifiesTheElement) {
  EXPECT_EQ(classify_vl_model(GetParam().element), GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(Cases, VlModelEntryTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(VlModelEntryJson, KeepsTheDeclaredKeyOrder) {
  EXPECT_EQ(vl_model_entry_json({"m", true, false}).dump(),
            R"({"id":"m","vision":true,"verified":false})");
}

}  // namespace
}  // namespace vellumo::chat
