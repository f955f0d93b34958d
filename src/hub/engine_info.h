// What this engine says of itself to the hub: its version, a semantic version
// that every manifest's engine requirement is matched against.
#pragma once

#include <string>

namespace morvex::hub {

struct EngineInfo {
  std::string version;
};

// Built anew on each call.
EngineInfo engine_info();

}  // namespace morvex::hub
