/*
 * Decides which Hub the other calls talk to and builds addresses and GET requests from that
 * choice. The root and the extra certificate file travel together in one value, so a request's
 * transport rules follow from the same Hub as its address.
 */
#include "catalog/huggingface/hf_hub.h"

#include <boost/url/parse.hpp>

#include <utility>
#include <vector>

#include "base/build_settings.h"
#include "base/loopback_host.h"
#include "catalog/huggingface/hf_download_path.h"
#include "catalog/huggingface/hf_repo_id.h"
#include "catalog/huggingface/hf_url.h"
#include "platform/files/known_folders.h"

namespace vellumo::catalog {

namespace {

bool is_https(std::string_view url) { return url.starts_with("https://"); }

// The scheme alone is not enough: plain http to another host fails the second test.
bool is_loopback_http(std::string_view url) {
  return url.starts_with("http://") && url_names_loopback_host(url);
}

}  // namespace

HfHub hf_hub() {
  HfHub hub;
  if constexpr (build_settings::test_hooks) {
    // A value that passes neither test is ignored without an error, and the default root stays.
    if (auto root = platform::env_value("VELLUMO_TEST_HF_ROOT");
        root && (is_https(*root) || is_loopback_http(*root))) {
      hub.root = std::move(*root);
    }
    hub.ca_file = platform::env_value("VELLUMO_TEST_HF_CA_FILE");
  }
  return hub;
}

std::string hf_api_base(const HfHub& hub) { return hub.root + "/api/models"; }

std::string hf_host_name(const HfHub& hub) {
  const auto url = boost::urls::parse_absolute_uri(hub.root);
  // A root that does not parse is returned whole, so a failure text still has something to name.
  if (!url) {
    return hub.root;
  }
  return std::string(url->host());
}

HttpRequest hf_get_request(const HfHub& hub, std::string url,
                           std::optional<std::chrono::milliseconds> timeout) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  // Decided by the root and not by `url`, so passing in an http address does not relax the rule.
  request.https_only = !is_loopback_http(hub.root);
  request.ca_file = hub.ca_file;
  return request;
}

Result<std::string> hf_file_url(const HfHub& hub, std::string_view repo, std::string_view revision,
                                std::string_view file) {
  const auto id = validate_hf_repo_id(repo);
  if (!id) {
    return fail(id.error());
  }
  const auto path = validate_gguf_file_name(file);
  if (!path) {
    return fail(path.error());
  }
  if (auto checked = check_hf_revision(revision); !checked) {
    return fail(checked.error());
  }
  // Each part of the file path is a segment of its own: "sub/model.gguf" adds two.
  std::vector<std::string_view> segments = {id->owner, id->name, "resolve", revision};
  segments.insert(segments.end(), path->begin(), path->end());
  return hf_url(hub.root, segments);
}

}  // namespace vellumo::catalog
