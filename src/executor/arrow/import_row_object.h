// The JSON object an import makes of a row's other columns (a KV value's
// text, a document without a document column), written straight from the
// record batch: members in name-byte order, a name given twice holding its
// last column's cell, each cell as cell_to_json gives it. The same bytes as
// the compact text of row_to_json_object and the same content as its
// from_value_tree, without the value tree in between; scalar cells go
// straight to the writer, nested and byte cells through cell_to_json.
//
// API:
//   ImportRowObject(extra_indices, extra_names)   once per import
//   object.write_text(batch, row, out)             appends the compact text
//   object.content(batch, row)                     the object as buffered content
//
// Immutable once built; any thread.
#pragma once

#include <string>
#include <vector>

#include "columnar/record_batch.h"
#include "core/json/json_content.h"
#include "core/result.h"
#include "executor/error/executor_error.h"

namespace morvex::executor::arrow {

class ImportRowObject {
 public:
  ImportRowObject(const std::vector<size_t>& extra_indices, const std::vector<std::string>& extra_names);

  // On a refused cell (a non-finite float) `out` may hold part of the object.
  Result<void, error::ExecutorError> write_text(const columnar::RecordBatch& batch, size_t row,
                                                std::string& out) const;
  Result<core::json::JsonContent, error::ExecutorError> content(const columnar::RecordBatch& batch,
                                                                size_t row) const;

 private:
  struct Member {
    size_t column = 0;
    std::string name;
    std::string key_text;  // the name as a written key with its colon
  };
  // A column name that is not UTF-8 refuses every row, as the tree road does.
  Result<void, error::ExecutorError> check_names() const;

  bool names_are_utf8_;
  std::vector<Member> members_;
};

}  // namespace morvex::executor::arrow
