// The application/x-www-form-urlencoded serializer of the WHATWG URL
// Standard, for the query strings of requests: pairs joined by `&`, key and
// value by `=`; a space becomes `+`; ASCII letters, digits and `*-._` stay;
// every other byte becomes `%` and two upper-case hex digits.
#pragma once

#include <span>
#include <string>
#include <utility>

namespace morvex::core {

using QueryPair = std::pair<std::string, std::string>;

// The empty text for no pairs.
std::string serialize_form(std::span<const QueryPair> pairs);

}  // namespace morvex::core
