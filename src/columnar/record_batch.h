// A record batch: a schema and one column per field, all of the same length.
// Readers cut files into batches of at most kBatchRows rows; `make` is the
// validating constructor that every batch goes through.
#pragma once

#include <memory>
#include <vector>

#include "columnar/array.h"
#include "columnar/columnar_error.h"
#include "columnar/data_type.h"
#include "core/result.h"

namespace morvex::columnar {

inline constexpr size_t kBatchRows = 1024;

class RecordBatch {
 public:
  // Refuses columns whose count, type or length does not match the schema,
  // and nulls in a field declared not nullable.
  static Result<RecordBatch, ColumnarError> make(std::shared_ptr<const Schema> schema, std::vector<Array> columns);

  const Schema& schema() const { return *schema_; }
  const std::shared_ptr<const Schema>& shared_schema() const { return schema_; }
  size_t num_rows() const { return rows_; }
  size_t num_columns() const { return columns_.size(); }
  const Array& column(size_t index) const { return columns_[index]; }

  friend bool operator==(const RecordBatch& a, const RecordBatch& b) {
    return *a.schema_ == *b.schema_ && a.columns_ == b.columns_;
  }

 private:
  RecordBatch(std::shared_ptr<const Schema> schema, std::vector<Array> columns, size_t rows)
      : schema_(std::move(schema)), columns_(std::move(columns)), rows_(rows) {}

  std::shared_ptr<const Schema> schema_;
  std::vector<Array> columns_;
  size_t rows_ = 0;
};

// Builds the batches of a reader row by row: one builder per field; every
// kBatchRows rows become one batch.
class BatchAssembler {
 public:
  explicit BatchAssembler(std::shared_ptr<const Schema> schema);

  ArrayBuilder& column(size_t index) { return builders_[index]; }
  size_t width() const { return builders_.size(); }
  // After a value was appended to every column.
  Result<void, ColumnarError> end_row();
  // The batches, the last one holding the rows since the last full batch.
  Result<std::vector<RecordBatch>, ColumnarError> finish();

 private:
  Result<void, ColumnarError> flush();

  std::shared_ptr<const Schema> schema_;
  std::vector<ArrayBuilder> builders_;
  std::vector<RecordBatch> batches_;
  size_t rows_ = 0;
};

// A whole file as our readers return it: the schema and its batches in order.
struct Table {
  std::shared_ptr<const Schema> schema;
  std::vector<RecordBatch> batches;

  size_t num_rows() const;
};

}  // namespace morvex::columnar
