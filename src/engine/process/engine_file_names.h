#pragma once
// The file names of the llama.cpp engine, which differ between operating systems.
#include <string_view>

namespace vellumo::engine {

// "llama-server.exe", "llama.dll", "ggml.dll" on Windows; "llama-server", "libllama.so",
// "libggml.so" on POSIX.
struct EngineFileNames {
  std::string_view server;         // the engine program
  std::string_view llama_library;  // the llama library beside it
  std::string_view ggml_library;   // the ggml library beside it
};

// The names on this operating system. Pure; any thread.
EngineFileNames engine_file_names();

}  // namespace vellumo::engine
