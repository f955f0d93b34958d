// An HTTP status as the hub client's messages show it: the number, a blank
// and its registered reason phrase ("503 Service Unavailable"), or
// "<unknown status code>" for a number without one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::hub::client {

// Empty for a number without a registered phrase.
std::string_view reason_phrase(uint16_t status);

std::string status_text(uint16_t status);

}  // namespace morvex::hub::client
