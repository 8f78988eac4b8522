// The process heap: the settings the app starts with, and giving freed memory back to the system
// once the work that used it is over. Called by the app's start-up (desktop/run.cpp), the connection
// loops (ssh/loop) and the benchmarks, which measure the backend under the app's own settings.
#pragma once

namespace brackmoor {

// Before any thread starts. Transfer buffers stay in the heap instead of being mapped and unmapped
// per buffer, and glibc never trims while a transfer runs: both halved throughput with 256 KiB
// buffers.
void apply_heap_settings();

// Returns the free pages of every malloc arena to the system (the heap keeps its address space).
// For quiet moments after large work: it holds each arena's lock while it runs.
void give_back_free_memory();

}  // namespace brackmoor
