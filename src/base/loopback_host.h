#pragma once
// Names of this machine's loopback interface: the hosts the local API answers for, and the
// servers (the engines) the HTTP client reaches without any proxy.
#include <string_view>

namespace vellumo {

// True for "127.0.0.1", "localhost" (any letter case) and "[::1]", each alone or followed by
// ":<port>" with a port of 0..65535.
bool is_loopback_host(std::string_view host);

// True when `url` ("<scheme>://<authority>[/...]") names a loopback host (is_loopback_host)
// and no user: "http://127.0.0.1:11436/health" is, "http://127.0.0.1@example.com/" is not.
bool url_names_loopback_host(std::string_view url);

}  // namespace vellumo
