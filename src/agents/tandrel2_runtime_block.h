#pragma once
// The Tandrel² runtime: a fixed system block (a header line and four documents of the product's
// own) that the gateway puts at the head of every conversation it forwards in the "tandrel2"
// backend mode. Its bytes take part in the engine's prompt cache, line ends included, so they
// never change within a version.
#include <string>
#include <string_view>

namespace vellumo::agents {

// The first line of the block; a system message containing it already holds the runtime.
inline constexpr std::string_view kTandrel2RuntimeHeader = "[Vellumo Tandrel² Runtime v1]";

// The header, then the system prompt, guardrails, long-term memory and tool guidance documents,
// joined by "\n\n" (the documents are Markdown with "\r\n" line ends, each ending in one); with
// `json_only`, the structured-output paragraph follows, with no line end after it. 2709 bytes,
// or 2934 with the paragraph. Pure; any thread.
std::string tandrel2_runtime_block(bool json_only);

}  // namespace vellumo::agents
