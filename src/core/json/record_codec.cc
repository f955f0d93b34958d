#include "core/json/record_codec.h"

namespace morvex::core::json::record_codec_detail {

std::string element_count_expectation(std::string_view struct_name, size_t fields) {
  return "struct " + std::string(struct_name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

std::string surplus_expectation(size_t fields, ContentSource source) {
  if (source == ContentSource::value_tree) return "fewer elements in array";
  return std::to_string(fields) + (fields == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace morvex::core::json::record_codec_detail
