// How many threads an encoder that can share its work may use for one source: the match
// finding of LZSS, LZARI and LZHUF (parallel_window_loop.h). The count is a setting of the
// thread that runs the job, so that callers on different threads (a library user, a worker of
// a batch) each choose their own and one's choice never reaches another's jobs. A thread that
// has made no choice takes the one made on the process's main thread, where a face sets the
// count once before it starts the threads its jobs run on. 1, the default, keeps every
// encoder on the thread that runs the job, byte for byte the path of a single thread.
// Whatever the count, every encoder writes the same bytes.
#pragma once

#include <cstdint>

namespace coding {

// The most threads an encoder takes, whatever it is asked for.
inline constexpr int max_coding_threads = 256;

// The count for jobs run on the calling thread from now on (on the main thread, also for
// threads that have not chosen one). Counts below 1 are taken as 1, counts above
// max_coding_threads as that.
void set_coding_threads(int threads) noexcept;
// The count a job run on the calling thread uses.
int coding_threads() noexcept;

}  // namespace coding

namespace coding {

// How many workers a job on `threads` threads starts to find its chunks: no more than the
// cores the process may run on (its affinity where the system tells it), since more only take
// turns on them while the chunk on the true path waits for its turn.
int finder_workers(int threads) noexcept;

// The most chunks of a source that are read and found ahead of its coder, whatever the count.
inline constexpr int max_chunks_in_flight = 24;

// How the parallel window loop cuts a source: chunks of chunk_positions positions, each found
// from empty trees started up to warm_up_positions before it, with a copy of its tree every
// checkpoint_positions (which divides chunk_positions); a chunk that would start its warm-up
// within two rings of the source's start finds from the start instead. The output never
// depends on it.
struct chunk_geometry {
  std::int64_t chunk_positions = 18 * (std::int64_t{1} << 16);
  std::int64_t warm_up_positions = 32 * (std::int64_t{1} << 16);
  std::int64_t checkpoint_positions = std::int64_t{1} << 16;
};

// The geometry for large sources on `threads` threads: the largest tree on text, started
// empty, takes about 1.5 M positions to meet the true one, and a chunk's warm-up costs about
// 0.7 M positions' work on text. On many threads chunks of 1.1 M positions keep every worker
// busy to the end of a source of a few chunks a worker; on fewer, chunks as long as the
// memory bound allows for the chunks in flight spend less of the work on warm-ups (2.1 M
// positions on eight threads, 7.9 M on two).
chunk_geometry default_chunk_geometry(int threads) noexcept;

// The geometry is a setting of the calling thread, like the thread count: a job takes its
// thread's geometry once, as it starts. Tests set small chunks so that small sources cross
// many chunk edges. set_window_chunk_geometry takes a geometry that keeps the rules (positive
// spans up to 2^28, a warm-up of 0 to 2^28, checkpoints that divide the chunk) and returns
// true; it leaves the setting as it was and returns false for one that does not.
// reset_window_chunk_geometry goes back to the default.
bool set_window_chunk_geometry(const chunk_geometry& geometry) noexcept;
void reset_window_chunk_geometry() noexcept;
// The geometry a job on `threads` threads takes on the calling thread: the one set there, or
// the default for the count.
chunk_geometry window_chunk_geometry(int threads) noexcept;

}  // namespace coding
