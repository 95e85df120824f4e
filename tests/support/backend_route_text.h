#pragma once
// The text of backend-route.json as the application writes it for the BrambleDex runner, for
// the tests of start-up and of the route file.

namespace vellumo::testing {

inline constexpr const char* kBrambleDexRouteFile =
    "{\n"
    "  \"mode\": \"brambledex\",\n"
    "  \"baseUrl\": \"http://127.0.0.1:51436/v1\",\n"
    "  \"model\": \"brambledex-lab\",\n"
    "  \"runtimeSelectionVersion\": 1\n"
    "}";

}  // namespace vellumo::testing
