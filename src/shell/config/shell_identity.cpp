/*
 * Describes the application from constants and the build's version text: the identity keeps that
 * text as it is, while the package information parses it and can therefore fail.
 */
#include "shell/config/shell_identity.h"

#include <utility>

#include "base/version.h"

namespace vellumo::shell {

namespace {

constexpr char kProductName[] = "Vellumo";

}  // namespace

ShellIdentity shell_identity() {
  return ShellIdentity{.product_name = kProductName,
                       .version = std::string(app_version()),
                       .identifier = "ai.ostrafy.vellumo"};
}

Result<PackageInfo> package_info() {
  auto version = parse_semantic_version(app_version());
  // The parser's error is passed on unchanged, before any package information is built.
  if (!version) return fail(std::move(version.error()));
  return PackageInfo{
      .name = kProductName,
      .version = std::move(*version),
      .authors = "Ostrafy",
      .description = "Vellumo lightweight Windows runtime with OpenAI-compatible API",
      .short_name = "vellumo"};
}

}  // namespace vellumo::shell
