// Holds an answer a new run of an example got against the one the page
// prints. Most of an answer is the same on every run of the same requests in
// a new database: versions, commit timestamps, ids and values. What is not
// (the wall clock of a commit or an event, the hashes an event's time goes
// into, the host's memory, the hub dataset's manifest hash) is compared by
// kind only, so the page may print
// the values one run saw. The masked members are named by the last members
// of their path, such as `event.timestamp`.
//
// API:
//   masked_member_paths()                      the masked paths, for the page to name
//   answer_differences(printed, fresh, limit)  where the two part, one line each, at most `limit`
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"

namespace morvex::executor::reference {

std::span<const std::string_view> masked_member_paths();

std::vector<std::string> answer_differences(const core::json::JsonContent& printed,
                                            const core::json::JsonContent& fresh, size_t limit = 5);

}  // namespace morvex::executor::reference
