#pragma once
// The flags that the real llama-server (b10470) accepts, as its --help lists them: the test
// engine accepts exactly these (besides its own) and refuses any other the way the real one
// does.
#include <optional>
#include <string_view>
#include <vector>

namespace vellumo::fake_engine {

// One flag with its spellings, and how many values follow it on the command line.
struct LlamaServerFlag {
  std::vector<std::string_view> names;
  int values = 0;
};

// The flag spelled `token`, or none when the real server does not know it.
std::optional<LlamaServerFlag> find_llama_server_flag(std::string_view token);

}  // namespace vellumo::fake_engine
