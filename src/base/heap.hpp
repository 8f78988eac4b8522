// The process heap: the settings the app starts with, and giving freed memory back to the system
// once the work that used it is over. Called by the app's start-up (desktop/run.cpp), the connection
// loops (ssh/loop) and the benchmarks, which measure the backend under the app's own settings.
#pragma once

namespace brackmoor {

// Before any thread starts. Transfer buffers stay in the heap instead of being mapped and unmapped
// per buffer, and glibc never trims while a transfer runs: both halved throughput with 256 KiB
// buffers. Blocks of 1 MiB and more (a listing's answer text and its copies on the way to the page)
// are mapped on their own and go back to the system as soon as they are freed: in the heap of a
// thread other than the main one, what is freed at its end is kept for that heap's later blocks and
// never returned, since neither malloc_trim nor the trim threshold (a thread's heap is at most
// 64 MiB) shrinks it.
void apply_heap_settings();

// Returns the free pages inside every malloc arena and the free end of the main one to the system
// (the heap keeps its address space). For quiet moments after large work: it holds each arena's
// lock while it runs.
void give_back_free_memory();

}  // namespace brackmoor
