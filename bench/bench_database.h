// The engine database an engine benchmark runs against: in memory, or a
// durable directory with standard durability when --dir is given, under the
// run's memory budget. A refused open ends the run like any failed operation.
#pragma once

#include <memory>
#include <utility>

#include "bench_harness.h"
#include "engine/api/database.h"

namespace morvex::bench {

inline std::unique_ptr<engine::api::Database> open_bench_database(const BenchUsage& usage, const BenchArgs& args) {
  engine::api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = args.budget_mb << 20;
  auto opened =
      args.dir ? engine::api::Database::open_local(*args.dir, settings) : engine::api::Database::open_cache(settings);
  if (!opened) usage.fail("open", opened.error());
  return std::move(opened).value();
}

}  // namespace morvex::bench
