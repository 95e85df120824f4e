#pragma once
// The BrambleDex runner's maintenance lease.
namespace vellumo::engines {

// Held in RuntimeState behind its own mutex ("Maintenance lock failed"); none at start-up. Its
// members come with the runner's lifecycle protocol.
struct MaintenanceLease {
  bool operator==(const MaintenanceLease&) const = default;
};

}  // namespace vellumo::engines
