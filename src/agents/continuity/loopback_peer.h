#pragma once
// The continuity API serves only agents on this machine: its callers are told apart by the
// connection's peer address alone.
#include <boost/asio/ip/address.hpp>

#include "agents/continuity/continuity_error.h"

namespace vellumo::agents {

// Passes for an IPv4 peer in 127.0.0.0/8 and for the IPv6 peer ::1 exactly (an IPv4 address
// mapped into IPv6, such as ::ffff:127.0.0.1, does not pass). Otherwise Invalid("Continuity API
// is loopback-only; configure an authenticated client bridge").
ContinuityResult<void> require_loopback_peer(const boost::asio::ip::address& peer);

}  // namespace vellumo::agents
