/*
 * Supplies the engine's program and library names for POSIX builds.
 */
#include "engine/process/engine_file_names.h"

namespace vellumo::engine {

EngineFileNames engine_file_names() {
  return {.server = "llama-server", .llama_library = "libllama.so", .ggml_library = "libggml.so"};
}

}  // namespace vellumo::engine
