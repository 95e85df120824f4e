// libFuzzer target for the GGUF metadata readers: any bytes must give a result or an error
// text, never a crash, a hang or an allocation of what the bytes claim.
//
// Build with clang (or -DVELLUMO_FUZZ=ON) and run, for example:
//   build/<folder>/tests/fuzz/vellumo_gguf_reader_fuzz -max_len=65536 -rss_limit_mb=256 corpus/
// Without libFuzzer (another compiler) the program instead replays the files named on its
// command line through the same entry point.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "catalog/gguf_geometry.h"
#include "catalog/gguf_moe_metadata.h"
#include "catalog/gguf_tokenizer_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(bytes);
    (void)vellumo::catalog::read_gguf_geometry_from(in, size);
  }
  {
    std::istringstream in(bytes);
    (void)vellumo::catalog::read_gguf_moe_metadata_from(in, size);
  }
  {
    std::istringstream in(bytes);
    (void)vellumo::catalog::read_gguf_tokenizer_metadata_from(in);
  }
  return 0;
}
