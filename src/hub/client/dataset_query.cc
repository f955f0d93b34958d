// Query pairs of the dataset listing.
#include "hub/client/dataset_query.h"

namespace morvex::hub::client {

// These texts also go out as the value of the `sort` query pair, so changing one changes the
// request.
std::string_view name(DatasetSort sort) {
  switch (sort) {
    case DatasetSort::downloads: return "downloads";
    case DatasetSort::recent: return "recent";
    case DatasetSort::name: return "name";
    case DatasetSort::size: return "size";
  }
  // Reached only by a value outside the enum.
  return "";
}

// Each list element becomes a pair of its own under the same key: tasks {"a", "b"} give task=a,
// then task=b. An empty list adds nothing.
std::vector<core::QueryPair> build_dataset_list_query(const DatasetFilter& filter, const PageRequest& page,
                                                      bool include_facets) {
  std::vector<core::QueryPair> pairs;
  // Presence decides, not content: a set but empty `q` is still sent, and so is a limit or offset
  // of 0.
  if (filter.q) pairs.emplace_back("q", *filter.q);
  for (const auto& task : filter.tasks) pairs.emplace_back("task", task);
  for (const auto& tag : filter.tags) pairs.emplace_back("tag", tag);
  for (const auto& primitive : filter.primitives) pairs.emplace_back("primitive", primitive);
  if (filter.license) pairs.emplace_back("license", *filter.license);
  if (filter.size_min_bytes) pairs.emplace_back("size_min_bytes", std::to_string(*filter.size_min_bytes));
  if (filter.size_max_bytes) pairs.emplace_back("size_max_bytes", std::to_string(*filter.size_max_bytes));
  if (filter.sort) pairs.emplace_back("sort", std::string(name(*filter.sort)));
  if (page.limit) pairs.emplace_back("limit", std::to_string(*page.limit));
  if (page.offset) pairs.emplace_back("offset", std::to_string(*page.offset));
  // Left out when not asked for, rather than sent as false.
  if (include_facets) pairs.emplace_back("include_facets", "true");
  return pairs;
}

}  // namespace morvex::hub::client
