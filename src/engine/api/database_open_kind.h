// DatabaseOpenKind: how a database was opened, a directory on local disk or a
// cache in memory. Fixed at open; the admin view reports it as the target.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvex::engine::api {

enum class DatabaseOpenKind : uint8_t { DurableLocal, Cache };

// "durable_local" or "cache".
constexpr std::string_view name(DatabaseOpenKind kind) {
  return kind == DatabaseOpenKind::DurableLocal ? "durable_local" : "cache";
}

}  // namespace morvex::engine::api
