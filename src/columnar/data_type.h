// Column types, fields and schemas of the columnar layer: the Arrow logical
// types that our readers produce and our writers take. A type is a value;
// nested types hold their children as fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvex::columnar {

enum class TypeId : uint8_t {
  null,
  boolean,
  int32,
  int64,
  uint32,
  uint64,
  float32,
  float64,
  utf8,
  binary,
  date32,           // days since 1970-01-01
  timestamp,        // int64 in `unit` since the epoch
  decimal,          // unscaled int64 with `precision` and `scale`
  list,             // one child field
  fixed_size_list,  // one child field, `list_size` items per row
  structure,        // one child field per member
  time,             // int64 in `unit` since midnight; `timezone` "UTC" when adjusted to UTC
  duration,         // int64 in `unit`
  interval,         // 12 bytes as Parquet's INTERVAL stores them: months, days, milliseconds (u32 LE each)
  uuid,             // 16 bytes as Parquet's UUID stores them; its text is the canonical form (uuid_text.h)
};

enum class TimeUnit : uint8_t { second, millisecond, microsecond, nanosecond };

std::string_view name(TypeId id);
std::string_view name(TimeUnit unit);

struct Field;

struct DataType {
  TypeId id = TypeId::null;
  TimeUnit unit = TimeUnit::microsecond;  // timestamp, time, duration
  std::string timezone;                   // timestamp, empty for none
  int32_t list_size = 0;                  // fixed_size_list
  int32_t precision = 0;                  // decimal
  int32_t scale = 0;                      // decimal
  std::vector<Field> children;            // list, fixed_size_list, structure

  static DataType of(TypeId id) {
    DataType type;
    type.id = id;
    return type;
  }
  static DataType list_of(Field item);
  static DataType fixed_size_list_of(Field item, int32_t size);
  static DataType structure_of(std::vector<Field> members);
  static DataType timestamp_of(TimeUnit unit, std::string timezone = {});
  static DataType time_of(TimeUnit unit, std::string timezone = {});
  static DataType duration_of(TimeUnit unit);
  static DataType decimal_of(int32_t precision, int32_t scale);

  bool is_integer() const;
  bool is_floating() const { return id == TypeId::float32 || id == TypeId::float64; }
  bool is_nested() const { return id == TypeId::list || id == TypeId::fixed_size_list || id == TypeId::structure; }

  friend bool operator==(const DataType&, const DataType&);
};

struct Field {
  std::string name;
  std::shared_ptr<const DataType> type;
  bool nullable = true;

  Field() = default;
  Field(std::string field_name, DataType field_type, bool is_nullable = true)
      : name(std::move(field_name)), type(std::make_shared<const DataType>(std::move(field_type))), nullable(is_nullable) {}

  friend bool operator==(const Field& a, const Field& b);
};

// A struct below a schema's columns that names one member twice. `column` is
// the path to the struct: the column's name, then the names of the members
// it lies in, joined by "."; `list_items` says the struct is the item of a
// list there (a list's own item field adds no name). `repeated` holds the
// positions of the two fields among the struct's members.
struct RepeatedMember {
  std::string column;
  bool list_items = false;
  std::string name;
  std::pair<size_t, size_t> repeated;
};

struct Schema {
  std::vector<Field> fields;
  // Key-value metadata the file carries (Parquet), in file order.
  std::vector<std::pair<std::string, std::string>> metadata;

  // The index of the first field named `field_name`, or -1.
  int index_of(std::string_view field_name) const;
  // The positions of the first name given twice (its first field and the
  // next of that name), or none when every field has a name of its own.
  std::optional<std::pair<size_t, size_t>> first_repeated_name() const;
  // The first struct, at any depth below the fields in their order, that
  // names a member twice, or none.
  std::optional<RepeatedMember> first_repeated_member() const;

  friend bool operator==(const Schema&, const Schema&) = default;
};

// "Int64", "List<item: Float32>", "Struct<a: Utf8, b: Int64>", "Time64(us)":
// for messages and tests.
std::string to_string(const DataType& type);

}  // namespace morvex::columnar
