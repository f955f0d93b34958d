/*
 * Puts names to the column types, builds the parameterised ones, compares them, and looks for
 * names given twice. Types nest through their child fields, so equality, the search for repeated
 * members and to_string all recurse from a type to the types of its children. The search has two
 * levels: a hash-map pass over one list of fields, and a walk that applies it to the structs below
 * a schema's columns and stops at the first hit.
 */
#include "columnar/data_type.h"

#include <unordered_map>

namespace morvex::columnar {

std::string_view name(TypeId id) {
  switch (id) {
    case TypeId::null: return "Null";
    case TypeId::boolean: return "Boolean";
    case TypeId::int32: return "Int32";
    case TypeId::int64: return "Int64";
    case TypeId::uint32: return "UInt32";
    case TypeId::uint64: return "UInt64";
    case TypeId::float32: return "Float32";
    case TypeId::float64: return "Float64";
    case TypeId::utf8: return "Utf8";
    case TypeId::binary: return "Binary";
    case TypeId::date32: return "Date32";
    case TypeId::timestamp: return "Timestamp";
    case TypeId::decimal: return "Decimal";
    case TypeId::list: return "List";
    case TypeId::fixed_size_list: return "FixedSizeList";
    case TypeId::structure: return "Struct";
    case TypeId::time: return "Time";
    case TypeId::duration: return "Duration";
    case TypeId::interval: return "Interval";
    case TypeId::uuid: return "Uuid";
  }
  return "Null";
}

std::string_view name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::second: return "s";
    case TimeUnit::millisecond: return "ms";
    case TimeUnit::microsecond: return "us";
    case TimeUnit::nanosecond: return "ns";
  }
  return "us";
}

// As in the other factories below, only the attributes of this type are set; the rest keep the
// defaults of DataType, which equality also compares.
DataType DataType::list_of(Field item) {
  DataType type = of(TypeId::list);
  type.children.push_back(std::move(item));
  return type;
}

DataType DataType::fixed_size_list_of(Field item, int32_t size) {
  DataType type = of(TypeId::fixed_size_list);
  type.list_size = size;
  type.children.push_back(std::move(item));
  return type;
}

DataType DataType::structure_of(std::vector<Field> members) {
  DataType type = of(TypeId::structure);
  type.children = std::move(members);
  return type;
}

DataType DataType::timestamp_of(TimeUnit unit, std::string timezone) {
  DataType type = of(TypeId::timestamp);
  type.unit = unit;
  type.timezone = std::move(timezone);
  return type;
}

DataType DataType::time_of(TimeUnit unit, std::string timezone) {
  DataType type = of(TypeId::time);
  type.unit = unit;
  type.timezone = std::move(timezone);
  return type;
}

DataType DataType::duration_of(TimeUnit unit) {
  DataType type = of(TypeId::duration);
  type.unit = unit;
  return type;
}

DataType DataType::decimal_of(int32_t precision, int32_t scale) {
  DataType type = of(TypeId::decimal);
  type.precision = precision;
  type.scale = scale;
  return type;
}

bool DataType::is_integer() const {
  return id == TypeId::int32 || id == TypeId::int64 || id == TypeId::uint32 || id == TypeId::uint64;
}

bool operator==(const DataType& a, const DataType& b) {
  // Each attribute counts, even one the id does not use: two Int64 types with different units are
  // unequal.
  return a.id == b.id && a.unit == b.unit && a.timezone == b.timezone && a.list_size == b.list_size &&
         a.precision == b.precision && a.scale == b.scale && a.children == b.children;
}

bool operator==(const Field& a, const Field& b) {
  if (a.name != b.name || a.nullable != b.nullable) return false;
  // A missing type equals only another missing type; past this line both pointers can be followed.
  // Types are then compared by value, so fields that do not share a type object can still be
  // equal.
  if (a.type == nullptr || b.type == nullptr) return a.type == b.type;
  return *a.type == *b.type;
}

int Schema::index_of(std::string_view field_name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == field_name) return static_cast<int>(i);
  }
  return -1;
}

namespace {

std::optional<std::pair<size_t, size_t>> first_repeated(const std::vector<Field>& fields) {
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    // The keys are views of the fields' own names, which stay put during the loop. emplace keeps
    // the entry already there, so at->second is the first position: a, b, c, b, a gives {1, 3},
    // the pair whose second field comes earliest.
    auto [at, fresh] = seen.emplace(fields[i].name, i);
    if (!fresh) return std::pair{at->second, i};
  }
  return std::nullopt;
}

// The first struct at or below `type` (found at `path`) naming a member twice.
std::optional<RepeatedMember> repeated_member_below(const DataType& type, const std::string& path, bool list_items) {
  // A list passes its path on unchanged and marks its item as a list item, so a list of lists
  // reaches the innermost item with the same path.
  if (type.id == TypeId::list || type.id == TypeId::fixed_size_list) {
    if (type.children.empty() || type.children[0].type == nullptr) return std::nullopt;
    return repeated_member_below(*type.children[0].type, path, true);
  }
  if (type.id != TypeId::structure) return std::nullopt;
  // A struct is checked before its members, so the outer of two nested repeats is the one
  // reported.
  if (auto repeated = first_repeated(type.children)) {
    return RepeatedMember{path, list_items, type.children[repeated->first].name, *repeated};
  }
  for (const auto& member : type.children) {
    if (member.type == nullptr) continue;
    // The flag goes back to false for a member: in a list column s whose items hold a struct t, a
    // repeat inside t is reported at s.t as a plain struct.
    if (auto found = repeated_member_below(*member.type, path + "." + member.name, false)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<size_t, size_t>> Schema::first_repeated_name() const { return first_repeated(fields); }

std::optional<RepeatedMember> Schema::first_repeated_member() const {
  for (const auto& field : fields) {
    if (field.type == nullptr) continue;
    // Covers the structs inside the columns only; repeated column names are found by
    // first_repeated_name.
    if (auto found = repeated_member_below(*field.type, field.name, false)) return found;
  }
  return std::nullopt;
}

std::string to_string(const DataType& type) {
  std::string out(name(type.id));
  switch (type.id) {
    case TypeId::time:
      // Arrow's names: 32-bit seconds and milliseconds, 64-bit finer units.
      out += type.unit == TimeUnit::second || type.unit == TimeUnit::millisecond ? "32" : "64";
      // Milliseconds with timezone UTC read Time32(ms, UTC), microseconds without one Time64(us).
      out += "(" + std::string(name(type.unit)) + (type.timezone.empty() ? "" : ", " + type.timezone) + ")";
      break;
    case TypeId::duration:
      out += "(" + std::string(name(type.unit)) + ")";
      break;
    case TypeId::interval:
      out += "(MonthDayMillis)";
      break;
    case TypeId::timestamp:
      out += "(" + std::string(name(type.unit)) + (type.timezone.empty() ? "" : ", " + type.timezone) + ")";
      break;
    case TypeId::decimal:
      out += "(" + std::to_string(type.precision) + ", " + std::to_string(type.scale) + ")";
      break;
    case TypeId::list:
    case TypeId::fixed_size_list:
    case TypeId::structure: {
      out += "<";
      for (size_t i = 0; i < type.children.size(); ++i) {
        if (i > 0) out += ", ";
        // Recursion prints a nested child in place, between the brackets of its parent. The type
        // of each child must be set, as it is followed here.
        out += type.children[i].name + ": " + to_string(*type.children[i].type);
      }
      out += ">";
      if (type.id == TypeId::fixed_size_list) out += "[" + std::to_string(type.list_size) + "]";
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace morvex::columnar
