#include "agents/continuity/loopback_peer.h"

namespace vellumo::agents {

ContinuityResult<void> require_loopback_peer(const boost::asio::ip::address& peer) {
  const bool loopback = peer.is_v4() ? peer.to_v4().to_bytes()[0] == 127
                                     : peer.to_v6() == boost::asio::ip::address_v6::loopback();
  if (!loopback) {
    return invalid("Continuity API is loopback-only; configure an authenticated client bridge");
  }
  return {};
}

}  // namespace vellumo::agents
