#pragma once
// Who the application is: its identity and its package information, fixed at build time.
#include <string>

#include "base/error.h"
#include "base/semantic_version.h"

namespace vellumo::shell {

struct ShellIdentity {
  std::string product_name;  // "Vellumo"
  std::string version;       // the build's version text (app_version())
  std::string identifier;    // "ai.ostrafy.vellumo"
};

// What the self-update compares an announced version with, among the package's details.
struct PackageInfo {
  std::string name;         // "Vellumo"
  SemanticVersion version;  // the build's version, parsed
  std::string authors;      // "Ostrafy"
  std::string description;  // "Vellumo lightweight Windows runtime with OpenAI-compatible API"
  std::string short_name;   // "vellumo"
};

// The application's identity. Pure; any thread.
ShellIdentity shell_identity();

// The package information, its version parsed from the build's version text.
// Error: "Invalid semantic version: <text>" for a build whose version text is none. Any thread.
Result<PackageInfo> package_info();

}  // namespace vellumo::shell
