#pragma once
// window-layout.json texts of the shell's tests.
#include <string>

namespace vellumo::testing {

// The file of a window whose normal rectangle is `normal` (a JSON object) on the monitor "Main"
// at (0, 0) with a 1920 × 1080 work area, at scale 1; `states` are its last three members
// (default: neither maximized nor full screen, decorated).
inline std::string main_monitor_layout(
    const std::string& normal,
    const std::string& states = R"("maximized":false,"fullscreen":false,"decorated":true)") {
  return R"({"version":1,"monitor":"Main","monitor_origin":[0,0],)"
         R"("work":{"left":0,"top":0,"right":1920,"bottom":1080},"normal":)" +
         normal + R"(,"scale":1.0,)" + states + "}";
}

}  // namespace vellumo::testing
