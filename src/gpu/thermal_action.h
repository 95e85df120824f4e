#pragma once
// The thermal actions the monitor may take, by their codes.
#include <cstdint>

namespace vellumo::gpu {

enum class ThermalAction : std::uint8_t {
  none = 0,
  cool_split = 1,    // reload the same model with the cooler (derated) GPU split
  vent = 2,          // save the KV slot and unload the engine so the card can cool
  cpu_failover = 3,  // reload the same model on CPU and system RAM
  gpu_recovery = 4,  // move the model from CPU + RAM back to the GPU
};

}  // namespace vellumo::gpu
