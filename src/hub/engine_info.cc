// The engine's version for bundle compatibility.
#include "hub/engine_info.h"

namespace morvex::hub {

EngineInfo engine_info() { return EngineInfo{"1.2.5"}; }

}  // namespace morvex::hub
