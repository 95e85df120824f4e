#pragma once
// The key of one conversation on one model, engine, context and KV cache type.
#include <cstdint>
#include <string>

namespace vellumo::engine {

struct SessionSnapshotKey {
  std::string key;      // 64 lower-case hex digits
  std::string scope;    // model fingerprint ":" engine fingerprint [":harness:" scope]
  std::string kv_type;  // the KV cache type
  std::uint32_t context = 0;

  bool operator==(const SessionSnapshotKey&) const = default;
};

}  // namespace vellumo::engine
