// Names of enum values from one table per enum instead of a hand-written
// switch each: a constant array of {value, name} entries and `enum_name`,
// which looks a value up in it.
//
//   constexpr core::EnumName<WalOperation> kWalOperationNames[] = {
//       {WalOperation::Append, "Append"}, {WalOperation::Sync, "Sync"}};
//   std::string_view name(WalOperation op) { return core::enum_name(kWalOperationNames, op, "Unknown"); }
//
// Most enums number their values 0, 1, 2 ... in table order; such a lookup is
// one index, and any other table is searched entry by entry.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace morvex::core {

template <class Enum>
  requires std::is_enum_v<Enum>
struct EnumName {
  Enum value;
  std::string_view name;
};

// The name `table` gives `value`; `fallback` for a value it does not list
// (one read from damaged bytes, say).
template <class Enum, size_t N>
constexpr std::string_view enum_name(const EnumName<Enum> (&table)[N], Enum value, std::string_view fallback) {
  // A negative value turns into a huge index, which fails the bound.
  const auto index = static_cast<std::make_unsigned_t<std::underlying_type_t<Enum>>>(value);
  if (index < N && table[index].value == value) return table[index].name;
  for (const EnumName<Enum>& entry : table)
    if (entry.value == value) return entry.name;
  return fallback;
}

}  // namespace morvex::core
