/*
 * Replaces the images of a chat body by text from an outside provider, or hands them to the local
 * projection when Vision is disabled. The entry point collects the images, takes its own settings,
 * gathers descriptions in a map keyed by image key, and changes the body only once that map is
 * complete. A failed provider call therefore leaves the body as it came. The description cache
 * takes part only when the run has a recall scope.
 */
#include "chat/vision/vision_context_step.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "api/http_server.h"
#include "base/utf8.h"
#include "chat/vision/local_vision_projection.h"
#include "chat/vision/vision_description_call.h"
#include "chat/vision/vision_descriptions.h"
#include "chat/vision/vision_images.h"
#include "chat/vision/vl_endpoint_url.h"
#include "core/inference_log/inference_log.h"
#include "core/records/vl_config.h"

namespace vellumo::chat {

namespace {

// The BrambleDex runner's health endpoint and the BrambleDex engine's own API.
constexpr std::uint16_t kBrambleDexHealthPort = 11437;
constexpr std::uint16_t kBrambleDexEnginePort = 51436;
// The local ports a Vision Provider may not use: they serve text models, not vision.
constexpr std::array<std::uint16_t, 3> kRefusedProviderPorts = {
    api::kApiPort, kBrambleDexHealthPort, kBrambleDexEnginePort};

// Everything one run of the step works with besides the body.
struct DescriptionRun {
  // The reference members are not copies: the run lives in the entry coroutine's frame, and what
  // they refer to must stay alive across every suspension there.
  const std::string& request_id;
  core::RuntimeState& state;
  std::optional<std::string> recall_scope;
  std::chrono::milliseconds call_timeout;
  VisionDescriptionCache& cache;
};

void log_vision_context(const DescriptionRun& run, std::string message) {
  core::push_inference_event(run.state, core::InferenceLogEntry(run.request_id, core::LogLevel::info,
                                                                "vision_context", std::move(message)));
}

// Gives the request a VlConfig value of its own, so all its images are described with the same
// endpoint, model and key even if the settings change between two calls.
Result<VlConfig> clone_vl_config(core::RuntimeState& state) {
  auto config = state.vl_config.get();
  if (!config) {
    return fail("Vision configuration unavailable");
  }
  return std::move(*config);
}

// Whether `url` names this machine's 127.0.0.1 with one of the refused ports spelled out.
bool is_refused_local_endpoint(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->encoded_host() != "127.0.0.1" || !parsed->has_port() ||
      parsed->port().empty()) {
    return false;
  }
  const std::uint16_t port = parsed->port_number();
  for (const std::uint16_t refused : kRefusedProviderPorts) {
    if (port == refused) {
      return true;
    }
  }
  return false;
}

// The provider to ask, once its settings pass the checks made before any call.
Result<VisionProviderTarget> check_vision_provider(const VlConfig& config) {
  auto url = normalize_vl_chat_url(config.endpoint);
  if (!url) {
    return fail(std::move(url.error()));
  }
  // Looks at the normalised URL, the same string the calls will use, and not at the configured
  // text.
  if (is_refused_local_endpoint(*url)) {
    return fail("Vision Provider must be a distinct vision-capable endpoint");
  }
  // A model name of whitespace alone counts as none. Any other name is passed on untrimmed.
  if (trim_unicode_whitespace(config.model).empty()) {
    return fail("No Vision model selected");
  }
  return VisionProviderTarget{.url = std::move(*url), .model = config.model,
                              .api_key = config.api_key};
}

Result<void> project_for_local_vision(const DescriptionRun& run, nlohmann::json& body,
                                      const std::vector<VisionImage>& images) {
  auto active = project_local_vision_images(body, images);
  if (!active) {
    return fail(std::move(active.error()));
  }
  if (*active > 0) {
    log_vision_context(run, "Local CPU vision: " + std::to_string(*active) +
                                " active image parts; exact native image-token planning; no "
                                "external provider");
  }
  return {};
}

// Asks the provider for every image that has no description yet, one after another, and adds
// each description to `descriptions`.
boost::asio::awaitable<Result<void>> describe_new_images(const DescriptionRun& run,
                                                         const VisionProviderTarget& target,
                                                         const std::vector<VisionImage>& images,
                                                         VisionDescriptions& descriptions) {
  // Counts only images that need a provider call; cached and historical ones do not use up the
  // limit.
  std::size_t new_images = 0;
  for (const VisionImage& image : images) {
    std::optional<std::string> cache_key;
    if (run.recall_scope) {
      // URL, model and API key are part of the key, so a change of provider settings misses the
      // descriptions made under the old ones.
      cache_key = vision_description_cache_key(*run.recall_scope, target.url, target.model,
                                               target.api_key, image.key);
      if (auto cached = run.cache.find(*cache_key)) {
        descriptions.emplace(image.key, std::move(*cached));
        continue;
      }
    }
    // Comes after the cache lookup on purpose: a historical image described earlier in the same
    // scope still gets its description. Without a hit it stays out of the map and later becomes a
    // placeholder.
    if (image.historical) {
      continue;
    }
    // The limit is tested as the loop goes, not up front. With nine uncached current images, eight
    // are described, then the counter reaches 9 and the request fails. With a recall scope those
    // eight descriptions are already in the cache, where a repeated request may find them.
    if (++new_images > kMaxNewVisionImages) {
      co_return fail("At most eight new images can be analyzed per request");
    }
    Result<std::string> description = co_await request_vision_description(
        *run.state.http, target, image.part, run.call_timeout);
    if (!description) {
      co_return fail(std::move(description.error()));
    }
    if (cache_key) {
      // The cache receives a copy, so this has to come before the move below; in the other order
      // it would store a moved-from string. Failed calls have returned by now and are never
      // cached.
      run.cache.insert(std::move(*cache_key), *description);
    }
    descriptions.emplace(image.key, std::move(*description));
  }
  co_return Result<void>{};
}

Result<void> replace_images_by_descriptions(const DescriptionRun& run, nlohmann::json& body,
                                            const std::vector<VisionImage>& images,
                                            const VisionDescriptions& descriptions) {
  auto replaced = apply_vision_descriptions(body, images, descriptions);
  if (!replaced) {
    return fail(std::move(replaced.error()));
  }
  // The three numbers in the log can differ. Of three images, one historical and not cached, only
  // two have descriptions.
  if (*replaced > 0) {
    log_vision_context(run, "BrambleDex image projection: " + std::to_string(*replaced) +
                                " image parts, " + std::to_string(images.size()) +
                                " unique images, " + std::to_string(descriptions.size()) +
                                " visual descriptions; original archived before inference");
  }
  return {};
}

// Checks the provider before any call, then describes the images.
boost::asio::awaitable<Result<void>> describe_with_provider(const DescriptionRun& run,
                                                            const VlConfig& config,
                                                            const std::vector<VisionImage>& images,
                                                            VisionDescriptions& descriptions) {
  // Lives in this coroutine's frame because describe_new_images() keeps a reference to it while it
  // waits for the provider. Awaiting that call here, instead of returning its awaitable, keeps the
  // target alive.
  const Result<VisionProviderTarget> target = check_vision_provider(config);
  if (!target) {
    co_return fail(target.error());
  }
  co_return co_await describe_new_images(run, *target, images, descriptions);
}

}  // namespace

boost::asio::awaitable<Result<void>> describe_images_with_vision_provider(
    const std::string& request_id, core::RuntimeState& state, nlohmann::json& body,
    std::optional<std::string> recall_scope, std::chrono::milliseconds call_timeout,
    VisionDescriptionCache& cache) {
  const DescriptionRun run{request_id, state, std::move(recall_scope), call_timeout, cache};
  // Done before the settings are read, so an error in the images ends the request whether Vision
  // is enabled or not.
  auto images = collect_vision_images(body);
  if (!images) {
    co_return fail(std::move(images.error()));
  }
  auto config = clone_vl_config(state);
  if (!config) {
    co_return fail(std::move(config.error()));
  }
  if (!config->enabled) {
    co_return project_for_local_vision(run, body, *images);
  }
  VisionDescriptions descriptions;
  // Without images the provider settings are not checked, so a text-only chat is not refused for a
  // blank endpoint or a missing model.
  if (!images->empty()) {
    const Result<void> described =
        co_await describe_with_provider(run, *config, *images, descriptions);
    if (!described) {
      co_return described;
    }
  }
  // Needed even when there are no images: it also joins text-only content arrays into plain
  // strings.
  co_return replace_images_by_descriptions(run, body, *images, descriptions);
}

}  // namespace vellumo::chat
