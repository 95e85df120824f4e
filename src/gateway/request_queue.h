#pragma once
// The gateway's admission queue for inference requests.
namespace vellumo::gateway {

// One lives in RuntimeState, shared by reference, with its own lock. Its tickets, permits,
// snapshot and admission pause come with the request queue; until then it stands for the
// queue in its initial state.
class RequestQueue {};

}  // namespace vellumo::gateway
