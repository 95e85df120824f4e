/*
 * Asks nvidia-smi for the free memory of GPU 0 and turns the printed answer into a number. The
 * exit code is checked before the output reaches the parser, so text from a failed run is not read
 * as a figure.
 */
#include "engines/fenn4/fenn4_vram.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/plus_decimal.h"
#include "base/utf8.h"
#include "platform/process/find_on_path.h"
#include "platform/process/process.h"

namespace vellumo::engines {

Result<std::uint64_t> parse_free_vram_mib(std::string_view output) {
  const std::string text = lossy_utf8(output);
  // `number` is a view into `text`, which must therefore outlive it. An answer of "15872\n"
  // becomes 15872, while "15872 MiB" is refused.
  const std::string_view number = trim_unicode_whitespace(text);
  if (const auto mib = parse_plus_decimal(number)) {
    return *mib;
  }
  return fail(fmt::format("Cannot parse P100 free VRAM: invalid unsigned number \"{}\"", number));
}

Result<std::uint64_t> query_free_vram_mib() {
  auto program = platform::find_on_path("nvidia-smi");
  if (!program) {
    return fail("Cannot query P100 VRAM: nvidia-smi not found");
  }
  platform::ProcessSpec spec;
  spec.program = std::move(*program);
  spec.args = {"-i", "0", "--query-gpu=memory.free", "--format=csv,noheader,nounits"};
  auto output = platform::run_hidden_command(std::move(spec));
  if (!output) {
    return fail(fmt::format("Cannot query P100 VRAM: {}", output.error().text));
  }
  if (output->status.code != 0) {
    return fail("nvidia-smi failed; Fenn4 was not started");
  }
  return parse_free_vram_mib(output->stdout_bytes);
}

}  // namespace vellumo::engines
