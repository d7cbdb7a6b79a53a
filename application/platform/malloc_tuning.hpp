// How the C library's allocator is set up for the panel.
#pragma once

namespace sv {

// Small blocks are merged with their free neighbours as they are freed,
// instead of waiting in glibc's fast bins until the next large allocation
// merges all of them at once: the panel lets go of the tens of thousands of
// records and JSON values of a large reply a slice per turn of the main
// loop, and the fast bins would gather those slices into one pause of tens
// of milliseconds. Called once, before the first window.
void mergeFreedBlocksAtOnce();

}  // namespace sv
