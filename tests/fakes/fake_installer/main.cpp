// fake_installer: stands in for the application's installer. Appends one JSON line,
// {"program": <its own path as started>, "args": [<its arguments>]}, to the file that
// FAKE_INSTALLER_RECORD names and exits with 0; without that variable it exits with 3.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  const char* record = std::getenv("FAKE_INSTALLER_RECORD");
  if (record == nullptr || *record == '\0') {
    return 3;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  const nlohmann::json line = {{"program", argc > 0 ? argv[0] : ""}, {"args", args}};
  std::ofstream(record, std::ios::app) << line.dump() << '\n';
  return 0;
}
