#pragma once
// Where llama.cpp releases come from, and which addresses the runtime step may fetch. Downloaded
// engines are run, so only https reaches the network: the release list from the API base, the
// packages from GitHub's release hosts. A test points the API base at a release server of its
// own on 127.0.0.1 and allows plain http there; the application never does.
#include <string>
#include <string_view>

#include "base/error.h"

#include "core/records/runtime_release_source.h"

namespace vellumo::catalog {

// The release list address: "<api_base>/repos/ggml-org/llama.cpp/releases?per_page=30".
std::string llama_release_list_url(const RuntimeReleaseSource& source);

// Success when the release list may be asked from `url`: an absolute https address without
// credentials (or, when allowed, loopback http) that the HTTP client reads as the same address
// (libcurl's scheme, host and port; a port is a number from 1 to 65535). Errors: "not an
// absolute address" (also for an address the client would read otherwise), "an address with
// credentials is refused", "only https addresses are accepted".
Result<void> check_release_list_url(std::string_view url, const RuntimeReleaseSource& source);

// Success when a runtime package may be fetched from `url` (the asset's address or a redirect
// target): https without credentials on "github.com", "objects.githubusercontent.com" or
// "release-assets.githubusercontent.com" at the default port, none or ":443" (or, when allowed,
// loopback http), read by the HTTP client as the same address. Errors as check_release_list_url,
// with "only https addresses of GitHub's release hosts are accepted" for any other host or port.
Result<void> check_runtime_package_url(std::string_view url, const RuntimeReleaseSource& source);

}  // namespace vellumo::catalog
