#pragma once
// The launch arguments of the llama.cpp v1.1.0 Lab build, proven against its own --help text:
// every option must be declared there and every chosen value listed. Nothing is launched here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vellumo::catalog {

// The speculative decoding types, in the order that matters: from draft_simple on, a draft model
// would have to be validated first.
enum class SpecType {
  none,
  ngram_simple,
  draft_simple,
  draft_dflash,
  draft_dflash2,
  draft_dspark,
  draft_lilicorr
};
inline constexpr std::array<std::pair<SpecType, std::string_view>, 7> kSpecTypeNames{{
    {SpecType::none, "none"},
    {SpecType::ngram_simple, "ngram-simple"},
    {SpecType::draft_simple, "draft-simple"},
    {SpecType::draft_dflash, "draft-dflash"},
    {SpecType::draft_dflash2, "draft-dflash2"},
    {SpecType::draft_dspark, "draft-dspark"},
    {SpecType::draft_lilicorr, "draft-lilicorr"},
}};

enum class FlashAttn { on, off, automatic };
inline constexpr std::array<std::pair<FlashAttn, std::string_view>, 3> kFlashAttnNames{{
    {FlashAttn::on, "on"},
    {FlashAttn::off, "off"},
    {FlashAttn::automatic, "auto"},
}};

struct LabLaunchConfig {
  std::uint32_t context = 0;  // --ctx-size; must be above 0
  std::uint32_t cache_ram = 0;
  std::uint32_t cache_reuse = 0;
  SpecType spec_type = SpecType::none;
  FlashAttn flash_attn = FlashAttn::automatic;
};

// The one configuration the Lab inspection proves.
inline constexpr LabLaunchConfig kLabInspectionLaunch{.context = 2048,
                                                      .cache_ram = 0,
                                                      .cache_reuse = 0,
                                                      .spec_type = SpecType::none,
                                                      .flash_attn = FlashAttn::automatic};

// The first line of `help` that declares `option`: after its leading white space it begins with
// "-", and among its leading words that begin with "-" (trailing commas removed) one equals
// `option`; a word that does not begin with "-" ends the option words of a line. Lines end at
// "\n", a "\r" before it dropped. None when no line declares it. Pure.
std::optional<std::string> find_declared_option_line(std::string_view help,
                                                     std::string_view option);

// "--ctx-size N --cache-ram N --cache-reuse N --flash-attn MODE --spec-type TYPE" once `help`
// declares each option and lists the mode (in a bracketed "[a|b]" word after --flash-attn) and
// the type (in a comma-separated word after --spec-type). Errors, in check order: "context must
// be greater than zero", "llama.cpp v1.1.0 is missing required option: <option>", "unsupported
// Flash Attention option: <mode>", "unsupported speculative option: <type>", "draft-model
// validation required before enabling <type>". Pure.
Result<std::vector<std::string>> build_v110_launch_args(std::string_view help,
                                                        const LabLaunchConfig& config);

}  // namespace vellumo::catalog
