// The filter, sort and paging of a dataset listing, and the query pairs they
// become. The client sends what the caller gives: it adds no defaults and
// checks no ranges (the executor does), and the pairs always come in one
// fixed order whatever order the caller filled the fields in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/form_urlencoded.h"

namespace morvex::hub::client {

enum class DatasetSort : uint8_t { downloads, recent, name, size };

// "downloads", "recent", "name", "size".
std::string_view name(DatasetSort sort);

struct DatasetFilter {
  std::optional<std::string> q;
  std::vector<std::string> tasks;
  std::vector<std::string> tags;
  std::vector<std::string> primitives;
  std::optional<std::string> license;
  std::optional<uint64_t> size_min_bytes;
  std::optional<uint64_t> size_max_bytes;
  std::optional<DatasetSort> sort;
};

struct PageRequest {
  std::optional<uint32_t> limit;
  std::optional<uint32_t> offset;
};

// q, task*, tag*, primitive*, license, size_min_bytes, size_max_bytes, sort,
// limit, offset, then include_facets=true when asked.
std::vector<core::QueryPair> build_dataset_list_query(const DatasetFilter& filter, const PageRequest& page,
                                                      bool include_facets);

}  // namespace morvex::hub::client
