#pragma once
// The page's content security policy: the one place its text is made.
#include <string>
#include <string_view>

#include "shell/assets/embedded_ui_asset_set.h"

namespace vellumo::shell {

// The configured policy, before a served page's hash sources are added. Scripts, style sheets,
// fonts and everything else only from the page's own origin; inline style attributes allowed;
// images also as data: and blob: URLs; connections only to the page's origin and the local
// API on 127.0.0.1:11435 (HTTP and WebSocket); no plug-ins, no base element, no framing. The
// page talks to the shell through the web channel's transport, which is no connection.
std::string_view configured_content_security_policy();

// `policy` with `hash_sources` added, in order, to its script-src directive and to no other
// (style-src never gets a hash: one would switch its 'unsafe-inline' off).
// REQUIRES: `policy` has a script-src directive.
std::string with_script_hash_sources(std::string_view policy, const HashSources& hash_sources);

// `html` with `policy` delivered as <meta http-equiv="Content-Security-Policy" content="...">,
// the first element of the document's head: right after the <head> start tag (matched without
// regard to case), or, in a document without one, before everything. The page's own bytes are
// otherwise unchanged. REQUIRES: `policy` holds no '"', '<', '>' or '&'.
std::string with_policy_meta(std::string_view html, std::string_view policy);

}  // namespace vellumo::shell
