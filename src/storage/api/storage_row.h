// The row vocabulary a caller of the storage API names: the storage row, its
// space and key types (storage/row.h) and the byte buffers rows are built
// from (format/byte_codec.h). Layers above storage include this header
// instead of reaching below the API for them.
#pragma once

#include "storage/format/byte_codec.h"
#include "storage/row.h"
