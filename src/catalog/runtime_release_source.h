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
// credentials (or, when allowed, loopback http). Error: why it is refused.
Result<void> check_release_list_url(std::string_view url, const RuntimeReleaseSource& source);

// Success when a runtime package may be fetched from `url` (the asset's address or a redirect
// target): https without credentials on "github.com", "objects.githubusercontent.com" or
// "release-assets.githubusercontent.com" at the default port (or, when allowed, loopback http).
// Error: why it is refused.
Result<void> check_runtime_package_url(std::string_view url, const RuntimeReleaseSource& source);

}  // namespace vellumo::catalog
