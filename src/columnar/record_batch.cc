/*
 * Checks columns against their schema to form batches, and gathers a reader's rows into such
 * batches. The reader appends one value to each builder, then calls end_row, which flushes at
 * kBatchRows; finish flushes the remainder. With 2,500 rows that makes batches of 1,024, 1,024 and
 * 452.
 */
#include "columnar/record_batch.h"

namespace morvex::columnar {

Result<RecordBatch, ColumnarError> RecordBatch::make(std::shared_ptr<const Schema> schema, std::vector<Array> columns) {
  if (columns.size() != schema->fields.size()) {
    return std::unexpected(invalid("number of columns (" + std::to_string(columns.size()) +
                                   ") does not match the number of fields (" +
                                   std::to_string(schema->fields.size()) + ")"));
  }
  // The first column sets the row count the others must match; without columns the batch has zero
  // rows.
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

BatchAssembler::BatchAssembler(std::shared_ptr<const Schema> schema) : schema_(std::move(schema)) {
  builders_.reserve(schema_->fields.size());
  for (const auto& field : schema_->fields) builders_.emplace_back(field.type);
}

// The same builders serve the next batch. A column missed in some row is noticed only here, when
// make compares lengths.
Result<void, ColumnarError> BatchAssembler::flush() {
  std::vector<Array> columns;
  columns.reserve(builders_.size());
  for (auto& builder : builders_) columns.push_back(builder.finish());
  MORVEX_ASSIGN_OR_RETURN(auto batch, RecordBatch::make(schema_, std::move(columns)));
  batches_.push_back(std::move(batch));
  rows_ = 0;
  return {};
}

Result<void, ColumnarError> BatchAssembler::end_row() {
  if (++rows_ == kBatchRows) MORVEX_TRY(flush());
  return {};
}

Result<std::vector<RecordBatch>, ColumnarError> BatchAssembler::finish() {
  // The test avoids an empty trailing batch after exactly 2,048 rows, and no rows at all give an
  // empty vector.
  if (rows_ > 0) MORVEX_TRY(flush());
  // Moves the batches out, so the assembler is spent afterwards.
  return std::move(batches_);
}

size_t Table::num_rows() const {
  size_t rows = 0;
  for (const auto& batch : batches) rows += batch.num_rows();
  return rows;
}

}  // namespace morvex::columnar
