/*
 * A largest fast-bin size of 0 turns those bins off process-wide.
 */
#include "platform/malloc_tuning.hpp"

#include <malloc.h>

namespace sv {

void mergeFreedBlocksAtOnce() { mallopt(M_MXFAST, 0); }

}  // namespace sv
