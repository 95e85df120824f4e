/*
 * Supplies the engine's program and library names for Windows builds.
 */
#include "engine/process/engine_file_names.h"

namespace vellumo::engine {

EngineFileNames engine_file_names() {
  return {.server = "llama-server.exe", .llama_library = "llama.dll", .ggml_library = "ggml.dll"};
}

}  // namespace vellumo::engine
