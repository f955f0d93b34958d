// What every graph command header shares: the input records the bodies
// carry. The bodies themselves are
// described with the graph field kinds (graph_command_kinds.h) on the frame's
// body rules (core/json/command_fields.h). A body is judged only for shape
// and JSON kind: names, ids, ranges and the as-of pair given together are the
// graph handlers' business, as are the page and sample sizes an absent field
// stands for.
#pragma once

#include <map>

#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "executor/types/graph/graph_ontology_defs.h"
#include "executor/types/graph_input/graph_analytics_budget.h"
#include "executor/types/graph_input/graph_batch_operation.h"
#include "executor/types/graph_input/graph_bulk_elements.h"
#include "executor/types/graph_input/graph_binding.h"
#include "executor/types/graph_input/graph_enumerations.h"
