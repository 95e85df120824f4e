// The release choice over GitHub's release list, for the Windows and the Linux package names:
// which release and package win with and without the NVIDIA tools, which assets are passed
// over, and the texts and plan that follow from a choice.
#include "catalog/runtime_release_choice.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "catalog/runtime_install_plan.h"

namespace vellumo::catalog {
namespace {

using nlohmann::json;

// The size is a json value rather than a number so that tests can also pass a negative, a
// fraction, a text or null. The digest is deliberately short of the 64 digits that
// sha256_of_digest asks for.
json asset(const std::string& name, json size = 1048576) {
  return {{"name", name},
          {"browser_download_url", "https://github.com/ggml-org/llama.cpp/releases/download/" + name},
          {"size", std::move(size)},
          {"digest", "sha256:00"}};
}

// Assets come in as a vector, which always becomes a JSON array. A braced list could turn into an
// object when its elements look like key and value pairs.
json release(const std::string& tag, std::vector<json> assets) {
  return {{"tag_name", tag}, {"assets", std::move(assets)}};
}

struct ChoiceCase {
  std::string what;
  const RuntimePlatform* platform;
  bool nvidia;
  json releases;
  // None means that no release may be chosen. An empty text is a different expectation: a release
  // is chosen that carries no tag.
  std::optional<std::string> tag;  // none: nothing chosen
  std::string main_package;
  std::string cudart;              // empty: none
  RuntimeBackend backend = RuntimeBackend::cpu;
};

// GoogleTest finds this overload by the argument's namespace and uses it to show the parameter, so
// a failing case is named by its sentence and not by a dump of its fields.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.what; }

// The preferred kind of package is looked for through the whole list before falling back, so a CPU
// build in b3 loses to a Vulkan build in the later b2. With NVIDIA, engine and libraries must come
// from the same release: b3 has only the engine, so b2 with both wins, and if no release has both,
// the choice drops to CPU even where Vulkan is offered. The list order decides between equals; the
// tags are not compared.
const std::vector<ChoiceCase> kChoiceCases = {
    {"without NVIDIA the first release with a Vulkan package wins over an earlier CPU one",
     &kWindowsX64Runtime, false,
     json::array({release("b3", {asset("llama-b3-bin-win-cpu-x64.zip")}),
                  release("b2", {asset("llama-b2-bin-win-cuda-12.4-x64.zip"),
                                 asset("llama-b2-bin-win-vulkan-x64.zip")})}),
     "b2", "llama-b2-bin-win-vulkan-x64.zip", "", RuntimeBackend::vulkan},
    {"with NVIDIA a release with the CUDA engine but no libraries is passed over",
     &kWindowsX64Runtime, true,
     json::array({release("b3", {asset("llama-b3-bin-win-cuda-12.4-x64.zip"),
                                 asset("llama-b3-bin-win-vulkan-x64.zip")}),
                  release("b2", {asset("cudart-llama-bin-win-cuda-12.4-x64.zip"),
                                 asset("llama-b2-bin-win-cuda-12.4-x64.zip")})}),
     "b2", "llama-b2-bin-win-cuda-12.4-x64.zip", "cudart-llama-bin-win-cuda-12.4-x64.zip",
     RuntimeBackend::cuda_12_4},
    {"with NVIDIA and no CUDA pair anywhere the first CPU package is taken, never Vulkan",
     &kWindowsX64Runtime, true,
     json::array({release("b3", {asset("llama-b3-bin-win-cuda-12.4-x64.zip"),
                                 asset("llama-b3-bin-win-vulkan-x64.zip")}),
                  release("b2", {asset("llama-b2-bin-win-cpu-x64.zip")})}),
     "b2", "llama-b2-bin-win-cpu-x64.zip", "", RuntimeBackend::cpu},
    {"without any Vulkan package the newest CPU package is taken", &kWindowsX64Runtime, false,
     json::array({release("b3", {asset("llama-b3-bin-win-cpu-x64.zip")}),
                  release("b2", {asset("llama-b2-bin-win-cpu-x64.zip")})}),
     "b3", "llama-b3-bin-win-cpu-x64.zip", "", RuntimeBackend::cpu},
    {"a matching asset without a text address is passed over for the next one",
     &kWindowsX64Runtime, false,
     json::array({release("b3", {{{"name", "llama-b3-bin-win-vulkan-x64.zip"}},
                                 {{"name", "llama-b3-bin-win-vulkan-x64.zip"},
                                  {"browser_download_url", 7}},
                                 asset("llama-b3-bin-win-vulkan-x64.zip.2")})}),
     "b3", "llama-b3-bin-win-vulkan-x64.zip.2", "", RuntimeBackend::vulkan},
    {"a release without assets or a tag, and elements that are not objects, are skipped",
     &kWindowsX64Runtime, false,
     json::array({json{{"tag_name", "b4"}}, 5, json{{"assets", json::array({asset("llama-x-bin-win-cpu-x64.zip")})}}}),
     "", "llama-x-bin-win-cpu-x64.zip", "", RuntimeBackend::cpu},
    {"names are compared with case", &kWindowsX64Runtime, false,
     json::array({release("b3", {asset("Llama-b3-bin-win-vulkan-x64.zip"),
                                 asset("llama-b3-BIN-win-cpu-x64.zip")})}),
     std::nullopt, "", "", RuntimeBackend::cpu},
    {"an empty list chooses nothing", &kWindowsX64Runtime, false, json::array(), std::nullopt,
     "", "", RuntimeBackend::cpu},
    {"an object chooses nothing", &kWindowsX64Runtime, false,
     json{{"message", "API rate limit exceeded"}}, std::nullopt, "", "", RuntimeBackend::cpu},
    {"Linux without NVIDIA: the Ubuntu Vulkan build wins over an earlier CPU build",
     &kLinuxX64Runtime, false,
     json::array({release("b3", {asset("llama-b3-bin-ubuntu-x64.tar.gz")}),
                  release("b2", {asset("llama-b2-bin-ubuntu-x64.tar.gz"),
                                 asset("llama-b2-bin-ubuntu-vulkan-x64.tar.gz")})}),
     "b2", "llama-b2-bin-ubuntu-vulkan-x64.tar.gz", "", RuntimeBackend::vulkan},
    {"Linux with NVIDIA: no CUDA build is released, so the CPU build, never Vulkan",
     &kLinuxX64Runtime, true,
     json::array({release("b3", {asset("llama-b3-bin-ubuntu-vulkan-x64.tar.gz"),
                                 asset("llama-b3-bin-ubuntu-x64.tar.gz")})}),
     "b3", "llama-b3-bin-ubuntu-x64.tar.gz", "", RuntimeBackend::cpu},
    {"Linux ignores the Windows and arm64 packages", &kLinuxX64Runtime, false,
     json::array({release("b3", {asset("llama-b3-bin-win-vulkan-x64.zip"),
                                 asset("llama-b3-bin-ubuntu-vulkan-arm64.tar.gz"),
                                 asset("llama-b3-bin-ubuntu-arm64.tar.gz")})}),
     std::nullopt, "", "", RuntimeBackend::cpu},
};

class RuntimeReleaseChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(RuntimeReleaseChoiceTest, ChoosesTheReleaseAndPackage) {
  const ChoiceCase& c = GetParam();
  const auto chosen = choose_runtime_release(c.releases, c.nvidia, *c.platform);
  // Cases that expect nothing stop here, because the checks below dereference the choice.
  if (!c.tag) {
    EXPECT_FALSE(chosen.has_value());
    return;
  }
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->tag, *c.tag);
  EXPECT_EQ(chosen->main_package.name, c.main_package);
  // An absent library package is turned into an empty text so that it can be compared with the
  // case's empty cudart.
  EXPECT_EQ(chosen->cudart ? chosen->cudart->name : "", c.cudart);
  EXPECT_EQ(chosen->backend, c.backend);
}

// Test names may hold only letters, digits and underscores, so the index is used in place of the
// sentence in what. The first case is case0, and inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, RuntimeReleaseChoiceTest, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(RuntimeReleaseAssetTest, ReadsSizeAndDigestOfTheTakenAsset) {
  // Both names match the CPU rule, so the result shows that the first match is taken and the later
  // one, with its odd size, is not looked at.
  const json assets = json::array(
      {asset("llama-b1-bin-win-cpu-x64.zip", 5), asset("llama-b2-bin-win-cpu-x64.zip", -3)});
  const auto found = find_release_asset(assets, is_cpu_runtime_asset, kWindowsX64Runtime);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "llama-b1-bin-win-cpu-x64.zip");
  EXPECT_EQ(found->browser_download_url,
            "https://github.com/ggml-org/llama.cpp/releases/download/llama-b1-bin-win-cpu-x64.zip");
  EXPECT_EQ(found->size, 5u);
  EXPECT_EQ(found->digest, "sha256:00");
  // A negative, a fraction, a text and null are no usable byte counts. Each reads as 0, and the
  // asset is still found, so an odd size does not cost the user the package.
  for (const json& size : {json(-3), json(1.5), json("5"), json()}) {
    const auto odd = find_release_asset(json::array({asset("llama-b-bin-win-cpu-x64.zip", size)}),
                                        is_cpu_runtime_asset, kWindowsX64Runtime);
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->size, 0u) << size.dump();
  }
}

TEST(RuntimeReleaseAssetTest, ReadsOnlySha256Digests) {
  const std::string hex(64, 'a');
  // Uppercase digits are accepted but come back in lowercase, so the result can be compared
  // directly with another lowercase hex digest.
  EXPECT_EQ(sha256_of_digest("sha256:" + std::string(64, 'A')), hex);
  EXPECT_EQ(sha256_of_digest("sha256:" + hex), hex);
  // The rule is the exact lowercase prefix "sha256:" and then 64 hex digits. Refused in turn are
  // an empty text, digits without a prefix, 63 digits, another algorithm, 65 digits, a 'g' in the
  // last place and a prefix in capitals.
  for (const std::string& refused :
       {std::string(), hex, "sha256:" + hex.substr(1), "sha512:" + hex, "sha256:" + hex + "0",
        "sha256:" + std::string(63, 'a') + "g", "SHA256:" + hex}) {
    EXPECT_FALSE(sha256_of_digest(refused).has_value()) << refused;
  }
}

// Builds a choice directly, without a release list. An absent tag becomes an empty one, and the
// library package exists only when a size is given for it. The main package keeps its CPU name
// whatever the backend, so texts made from a CUDA choice show that name too.
RuntimeChoice choice_of(std::optional<std::string> tag, std::uint64_t main_size,
                        std::optional<std::uint64_t> cudart_size, RuntimeBackend backend) {
  RuntimeChoice choice{tag.value_or(""), {"llama-b9-bin-win-cpu-x64.zip", "u", main_size, ""},
                       std::nullopt, backend};
  if (cudart_size) {
    choice.cudart = ReleaseAsset{"cudart-llama-bin-win-cuda-12.4-x64.zip", "u", *cudart_size, ""};
  }
  return choice;
}

TEST(RuntimeReleaseChoiceTextTest, SelectedDetailRoundsTheTotalMegabytes) {
  // An empty tag leaves its place in the sentence, which is why two spaces stand before the
  // bracket.
  EXPECT_EQ(selected_runtime_detail(choice_of(std::nullopt, 12 << 20, {}, RuntimeBackend::cpu)),
            "Selected cpu runtime  (12 MB total)");
  EXPECT_EQ(selected_runtime_detail(choice_of("b9", 0, {}, RuntimeBackend::vulkan)),
            "Selected vulkan runtime b9 (0 MB total)");
  // The sum covers both packages: 300 MiB + 400 MiB + 700 KiB is about 700.68 MiB, which rounds to
  // 701. Cutting off the fraction would give 700.
  EXPECT_EQ(selected_runtime_detail(
                choice_of("b9", 300 << 20, (400 << 20) + (700 << 10), RuntimeBackend::cuda_12_4)),
            "Selected cuda-12.4 runtime b9 (701 MB total)");
}

TEST(RuntimeInstallPlanTest, CudaTakesTwoPackagesAndOthersOne) {
  // The plan's steps point into the choice instead of copying its assets, as the address checks
  // below show. The choice must therefore outlive the plan, so it is a named local and not a
  // temporary in the call.
  const RuntimeChoice cuda = choice_of("b9", 1, 2, RuntimeBackend::cuda_12_4);
  const auto two = runtime_install_plan(cuda);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].asset, &cuda.main_package);
  EXPECT_EQ(two[0].file_name, ".vellumo-runtime-main.zip");
  EXPECT_EQ(two[0].label, "llama.cpp CUDA engine");
  // The two downloads split the span from 10 to 92 that a single package gets whole: 10 to 48 for
  // the engine, then 49 to 92 for the libraries. The ranges do not overlap, so the shown percent
  // does not fall back when the second download starts.
  EXPECT_EQ((std::pair{two[0].start_percent, two[0].end_percent}), (std::pair<std::uint8_t, std::uint8_t>{10, 48}));
  EXPECT_EQ(two[1].asset, &*cuda.cudart);
  EXPECT_EQ(two[1].file_name, ".vellumo-runtime-cuda.zip");
  EXPECT_EQ(two[1].label, "CUDA libraries");
  EXPECT_EQ((std::pair{two[1].start_percent, two[1].end_percent}), (std::pair<std::uint8_t, std::uint8_t>{49, 92}));
  const RuntimeChoice cpu = choice_of("b9", 1, {}, RuntimeBackend::cpu);
  const auto one = runtime_install_plan(cpu);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].file_name, ".vellumo-runtime-main.zip");
  EXPECT_EQ(one[0].label, "llama.cpp runtime");
  EXPECT_EQ((std::pair{one[0].start_percent, one[0].end_percent}), (std::pair<std::uint8_t, std::uint8_t>{10, 92}));
}

TEST(RuntimeInstallPlanTest, VersionTextHasThreeLines) {
  // The package line names the main package only, although this choice also has a CUDA library
  // package. The last line ends with a line break as well.
  EXPECT_EQ(runtime_version_text(choice_of("b9", 1, 2, RuntimeBackend::cuda_12_4)),
            "tag=b9\npackage=llama-b9-bin-win-cpu-x64.zip\nbackend=cuda-12.4\n");
}

}  // namespace
}  // namespace vellumo::catalog
