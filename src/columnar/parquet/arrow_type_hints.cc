/*
 * Refines the column types of a table from the Arrow schema text kept in its metadata. The text is
 * decoded into one hint per top-level field, each hint is weighed against the column's type and,
 * for lists, its rows, and only the columns whose type changes are rebuilt, batch by batch, under
 * a new schema. Metadata that is absent, does not decode or has another number of fields leaves
 * the table as it came.
 */
#include "columnar/parquet/arrow_type_hints.h"

#include <optional>
#include <vector>

#include "columnar/ipc/arrow_schema_message.h"

namespace morvex::columnar::parquet {

namespace {

// The type `field` takes from `hint`, or nullopt when the hint changes nothing.
std::optional<DataType> hinted_type(const Field& field, const ipc::ArrowFieldHint& hint, const Table& table, size_t index) {
  const DataType& type = *field.type;
  if (type.id == TypeId::list && hint.type_tag == ipc::kArrowFixedSizeListTag && hint.list_size > 0) {
    for (const auto& batch : table.batches) {
      const Array& column = batch.column(index);
      for (size_t row = 0; row < column.length(); ++row) {
        // Null rows put no limit on the length, but an empty list that is not null does. With a
        // list size of 3, the rows [1,2,3], null, [4,5,6] pass, and one row of two items in any
        // batch keeps the column a plain list.
        if (column.is_null(row)) continue;
        auto [first, end] = column.list_range(row);
        if (end - first != static_cast<size_t>(hint.list_size)) return std::nullopt;
      }
    }
    return DataType::fixed_size_list_of(type.children[0], hint.list_size);
  }
  // Arrow writers keep durations as plain 64-bit integers, and seconds of a
  // time of day as plain 32-bit ones: only the schema says what they are.
  if (type.id == TypeId::int64 && hint.type_tag == ipc::kArrowDurationTag) return DataType::duration_of(hint.unit);
  if ((type.id == TypeId::int32 || type.id == TypeId::int64) && hint.type_tag == ipc::kArrowTimeTag) {
    return DataType::time_of(hint.unit);
  }
  if (type.id == TypeId::timestamp && hint.type_tag == ipc::kArrowTimestampTag) {
    DataType out = type;
    if (hint.unit == TimeUnit::second && type.unit == TimeUnit::millisecond) out.unit = TimeUnit::second;
    // A hinted zone only replaces one that is there: a timestamp without a zone does not gain one.
    if (!type.timezone.empty() && !hint.timezone.empty()) out.timezone = hint.timezone;
    // An equal type counts as no change, which spares the column a rebuild.
    if (out == type) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

Array convert(const Array& column, const DataType& to) {
  ArrayBuilder builder(to);
  for (size_t row = 0; row < column.length(); ++row) {
    if (column.is_null(row)) {
      builder.append_null();
    } else if (to.id == TypeId::fixed_size_list) {
      auto [first, end] = column.list_range(row);
      // The items go into the child builder first; append_list then closes them as one row.
      for (size_t i = first; i < end; ++i) builder.child(0).append_from(column.child(0), i);
      builder.append_list();
    } else if (to.id == TypeId::timestamp && to.unit != column.type().unit) {
      // The stored number must shrink with the unit: 5000 milliseconds become 5 seconds.
      builder.append_int(column.int_at(row) / 1000);  // milliseconds back to seconds
    } else {
      // Here the number stays the same and only its type changes, as when an int64 of 1500 becomes
      // a duration of 1500 units.
      builder.append_int(column.int_at(row));
    }
  }
  return builder.finish();
}

}  // namespace

Result<Table, ColumnarError> apply_arrow_type_hints(Table table) {
  const Schema& schema = *table.schema;
  const std::string* text = nullptr;
  for (const auto& [key, value] : schema.metadata) {
    if (key == ipc::kArrowSchemaKey) text = &value;
  }
  if (text == nullptr) return table;
  auto hints = ipc::decode_arrow_schema(*text);
  if (!hints || hints->size() != schema.fields.size()) return table;
  auto hinted = std::make_shared<Schema>(schema);
  std::vector<size_t> changed;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    // Hints are matched by position, and the name must agree too; a mismatch passes over this
    // column alone.
    if ((*hints)[i].name != schema.fields[i].name) continue;
    auto type = hinted_type(schema.fields[i], (*hints)[i], table, i);
    if (!type) continue;
    hinted->fields[i] = Field(schema.fields[i].name, std::move(*type), schema.fields[i].nullable);
    changed.push_back(i);
  }
  if (changed.empty()) return table;
  Table out;
  out.schema = hinted;
  for (const auto& batch : table.batches) {
    std::vector<Array> columns;
    for (size_t i = 0; i < batch.num_columns(); ++i) columns.push_back(batch.column(i));
    // Unchanged columns go over as they are. Every batch has to be converted to the same types,
    // because all of them share the one new schema.
    for (size_t i : changed) columns[i] = convert(batch.column(i), *hinted->fields[i].type);
    MORVEX_ASSIGN_OR_RETURN(auto made, RecordBatch::make(hinted, std::move(columns)));
    out.batches.push_back(std::move(made));
  }
  return out;
}

}  // namespace morvex::columnar::parquet
