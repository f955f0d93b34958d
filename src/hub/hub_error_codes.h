// The hub's own error codes `<class>.hub.<subject>`, each text written here
// once; callers name the constants. `hub_codes::` is the short name.
#pragma once

namespace morvex::hub::codes {

// internal
inline constexpr char kInternalImport[] = "internal.hub.import";

}  // namespace morvex::hub::codes

namespace morvex {
namespace hub_codes = hub::codes;
}  // namespace morvex
