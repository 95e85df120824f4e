/*
 * Derives the two count endpoint addresses by plain text operations, the second from the first.
 */
#include "context/counting/count_urls.h"

namespace vellumo::context {

namespace {

constexpr std::string_view kChatCountPath = "/chat/completions/input_tokens";
constexpr std::string_view kResponsesCountPath = "/responses/input_tokens";

std::string_view without_trailing_slashes(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return base_url;
}

}  // namespace

std::string chat_count_url(std::string_view base_url) {
  return std::string(without_trailing_slashes(base_url)) + std::string(kChatCountPath);
}

std::string responses_count_url(std::string_view chat_url) {
  std::string url;
  // Finished text moves to `url` and is cut from the view, so replaced text is never searched
  // again; without a match the input comes back unchanged.
  for (std::size_t at = chat_url.find(kChatCountPath); at != std::string_view::npos;
       at = chat_url.find(kChatCountPath)) {
    url += chat_url.substr(0, at);
    url += kResponsesCountPath;
    chat_url.remove_prefix(at + kChatCountPath.size());
  }
  return url + std::string(chat_url);
}

}  // namespace vellumo::context
