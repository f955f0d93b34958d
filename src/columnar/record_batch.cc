#include "columnar/record_batch.h"

namespace morvex::columnar {

Result<RecordBatch, ColumnarError> RecordBatch::make(std::shared_ptr<const Schema> schema, std::vector<Array> columns) {
  if (columns.size() != schema->fields.size()) {
    return std::unexpected(invalid("number of columns (" + std::to_string(columns.size()) +
                                   ") does not match the number of fields (" +
                                   std::to_string(schema->fields.size()) + ")"));
  }
  size_t rows = columns.empty() ? 0 : columns[0].length();
  for (size_t i = 0; i < columns.size(); ++i) {
    const Field& field = schema->fields[i];
    if (!(columns[i].type() == *field.type)) {
      return std::unexpected(invalid("column '" + field.name + "' has type " + to_string(columns[i].type()) +
                                     ", expected " + to_string(*field.type)));
    }
    if (columns[i].length() != rows) {
      return std::unexpected(invalid("all columns in a record batch must have the same length"));
    }
    if (!field.nullable && columns[i].null_count() > 0) {
      return std::unexpected(invalid("column '" + field.name + "' is declared non-nullable but contains null values"));
    }
  }
  return RecordBatch(std::move(schema), std::move(columns), rows);
}

size_t Table::num_rows() const {
  size_t rows = 0;
  for (const auto& batch : batches) rows += batch.num_rows();
  return rows;
}

}  // namespace morvex::columnar
