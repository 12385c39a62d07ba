// The worker pool.
//
// What a pass costs to hand out is set by the cache lines that more than one core writes
// during it: a line takes far longer to move from one core to another than a core takes
// to work on it, the more so between the core groups of a large processor or a virtual
// machine, and the moves of one line follow each other, so a line that every worker
// writes once (a counter of joined workers, a shared task counter, a count of workers
// done) costs the workers' number of such moves at every pass. So each worker
// writes its own lines, and the only line that every thread reads is the one that the
// caller writes once to publish a pass ("job"): its number, an open flag, its body,
// context and task count.
//
// Joining. A worker that sees a new job number writes that number into its slot's
// joined flag, then reads the job line again: if the job is still open it has joined.
// The caller closes the job (one store), then reads the joined flags, and waits for
// the workers whose flag shows the job. Both sides put a handshake fence between their
// store and their read (below), so a worker that found the job open is among those the
// caller sees. A worker that finds the job closed, or a newer one in its place,
// leaves at once, in case the caller saw its flag anyway. So a worker that was asleep or
// descheduled and wakes late holds up no pass: a pool with more workers than cores does
// not make every pass wait for every thread to be scheduled once.
//
// Tasks. The tasks are cut into one range per slot (the caller is slot 0), each with a
// counter in its slot's line, which holds the job's number beside the next task; a
// counter that shows an older job stands for its range untouched. A thread takes its
// own range's tasks one by one (a compare-and-swap on a line no other thread writes
// until the range runs dry), then takes what other ranges have left: the caller looks
// at all of them, a worker at the next two workers' (kNeighbours). A whole range that
// is untouched is taken, since its worker may never come; of a range that its worker
// (or a thread that took it untouched) has begun, only while two or more tasks are
// left, since that thread runs the range to its end anyway and is one the caller waits
// for. So the ranges of workers that never joined, or joined late, are run all the
// same and the pass still balances, and the passes of one cut give each worker the same
// part of the data pass after pass, which its cache then holds. Only the counters' low
// 32 bits hold the job's number; every 2^31 jobs the caller sets every counter to the
// job before, so that no counter's number can be mistaken for a later job's.
//
// Leaving. A worker stores the job's number into its slot's left flag; the caller
// reads the left flags of the workers that joined. No lock is taken while the workers
// are awake.
//
// Ordering. Every store of the job word is a release and every read of it an acquire;
// the job's body, context and task count, and any reset of the counters, are written
// only while no worker is inside a job (the caller waited for all that joined) and
// before the release that publishes the number, so a worker that finds the job open
// runs exactly the job it joined. A left flag is stored with release after the worker's
// tasks and read by the caller with acquire, so what the tasks wrote is the caller's
// when the pass returns, and through the next publication every worker's. The other
// flows of data between the threads ride on those two. The handshakes (joining, and
// going to sleep on either side) need more than release and acquire: each thread stores
// its own word, then reads the other's, and the two must not both read the other's old
// value. A release store may still wait in its core's store buffer when the acquire
// read after it runs, so each side puts a sequentially consistent fence between the two
// (handshake_fence): the fences fall into one order, and the read after the later one
// sees the store before the earlier one. The words of the handshakes alone (the joined
// flags, the sleepers count, caller_sleeps) are relaxed: they decide only whether a
// thread waits or wakes another, the fences order them, and no data is read on their
// word. Sequentially consistent stores and reads would do in the language, but their
// order from store to read (on AArch64 a stlr, then a ldar) is not kept by every
// emulator, QEMU's user mode on x86 among them, while a fence (dmb ish) is.
//
// Waiting threads spin for a while, since the passes of a run follow each other
// closely, then sleep in the kernel (a futex or its Windows kin, pool_wait.h), so that idle
// or surplus threads give their cores back. A sleeping worker announces itself in a
// counter, reads the wake count and then the job word; the caller publishes the word,
// then reads the counter and, if anyone sleeps, bumps the wake count and wakes them
// (handshake fences after the announcement and after the publication): either the
// worker sees the new job or its wait sees the new wake count. The caller sleeps the
// same way on its own wake count, which a worker that leaves bumps when it reads that
// the caller sleeps. No mutex is involved: a condition variable's woken sleepers each
// take its mutex in turn, a queue that costs more than a pass at the shortest lengths.
#include "run/pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

#include "run/pool_wait.h"
#include "run/split.h"

namespace agmpi {

namespace {

// The job word: number << 16 | ranges << 2 | open << 1 | stop, ranges the slots whose
// ranges hold tasks, min(workers, tasks), below 2^14: a worker reads there, before it
// may read the job, whether its slot has any.
constexpr uint64_t kOpen = 2;
constexpr uint64_t kStop = 1;
constexpr int32_t kNumberShift = 16;
constexpr int32_t kMostWorkers = (1 << 14) - 1;

uint64_t number_of(uint64_t word) {
  return word >> kNumberShift;
}

int32_t ranges_of(uint64_t word) {
  return static_cast<int32_t>((word >> 2) & kMostWorkers);
}

uint64_t job_word(uint64_t number, int32_t ranges, uint64_t flags) {
  return number << kNumberShift | static_cast<uint64_t>(ranges) << 2 | flags;
}

// A slot's line: the counter of its range, which other threads read and take from once
// their own ranges are spent, and the flags its worker writes and the caller reads. One
// line, so that a worker that has its line for the first flag of a pass has it for the
// counter and the second flag too, unless another thread took from its range meanwhile.
struct alignas(64) Slot {
  // (job number mod 2^32) << 32 | the next task of the range.
  std::atomic<uint64_t> next{0};
  // The numbers of the last job the worker joined and of the last it left.
  std::atomic<uint64_t> joined{0};
  std::atomic<uint64_t> left{0};
};

}  // namespace

struct WorkerPool {
  int32_t workers = 1;
  std::thread* threads = nullptr;  // workers - 1 of them
  int32_t started = 0;
  Slot* slots = nullptr;    // workers of them
  bool* counted = nullptr;  // the caller's: the slots whose workers joined the closed job

  // The job line, which the caller writes and every worker reads: the word, and the
  // job, written while no worker is inside.
  alignas(64) std::atomic<uint64_t> job{0};
  PoolTask body = nullptr;
  void* context = nullptr;
  int32_t tasks = 0;

  // Each on a line of its own: sleepers and wakes change only when a worker sleeps,
  // caller_sleeps and caller_wakes only when the caller does.
  alignas(64) std::atomic<int32_t> sleepers{0};  // workers asleep or about to be
  std::atomic<int32_t> wakes{0};                 // what sleeping workers wait on
  alignas(64) std::atomic<bool> caller_sleeps{false};
  std::atomic<int32_t> caller_wakes{0};  // what the sleeping caller waits on
  // Held by the one pass that uses the workers; any other pool_run meanwhile, a nested
  // one above all, runs its tasks inline. The caller's own: the number of the last job.
  alignas(64) std::atomic<bool> busy{false};
  uint64_t number = 0;
};

namespace {

// Spins of a waiting thread before it sleeps: longer than most
// stretches of serial work between two passes, since waking a sleeping thread costs more
// than such a stretch, the more so on a virtual machine, and a shorter spin puts that
// wake-up into many passes of a run. The yield every few hundred rounds leaves the core
// to a thread that works when there are more workers than cores, so that many workers
// on two cores go about as fast as two; the bound ends the spinning of a thread that has
// nothing to do.
constexpr int32_t kSpins = 32768;
constexpr int32_t kSpinsPerYield = 256;

void spin_pause(int32_t round) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
  if (round % kSpinsPerYield == kSpinsPerYield - 1) std::this_thread::yield();
}

// The fence between a thread's store and its read of the other side's word in a
// handshake (see Ordering above). ThreadSanitizer does not model fences and says so
// (-Wtsan); the fence still runs there, and since no data rides on a handshake, every
// flow of data between the threads is on a release and acquire pair that it checks.
void handshake_fence() {
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
  std::atomic_thread_fence(std::memory_order_seq_cst);
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif
}

constexpr uint64_t kIndex = 0xffffffffu;

// Where slot s's range starts: the first tasks % W slots hold one task more than the
// others, so that with fewer tasks than workers the tasks lie in the first slots, the
// caller's among them.
int64_t range_start(int32_t tasks, int32_t W, int32_t s) {
  const int32_t q = tasks / W, r = tasks % W;
  return int64_t{s} * q + std::min(s, r);
}

// Takes the tasks of slot s's range for the job numbered number and runs them, from
// seen, a value its counter had: all that are left, for the slot's own thread. Another
// thread (the caller, or a worker whose neighbour the slot is) takes all of a range it
// finds untouched, since its worker may never come, but of a range that some thread
// has begun, which makes that thread one the caller waits for and one that runs the
// range to the end, only while two or more are left: the last task would end the pass
// later in the hands of a thread that has just finished a range of its own than in the
// hands of the thread that is about to take it.
//
// The counters' reads are acquires, and a take, which writes the job's number, is a
// release; each read pairs with the take (or, for an untouched range, the caller's reset
// before the publication) that wrote the value it finds. Every thread here has read the
// job word by then anyway; so the number in a counter also carries the job it names.
void take_range(WorkerPool& pool, int32_t s, uint64_t number, uint64_t seen, bool own) {
  const PoolTask body = pool.body;
  void* const context = pool.context;
  const int64_t begin = range_start(pool.tasks, pool.workers, s);
  const int64_t end = range_start(pool.tasks, pool.workers, s + 1);
  const uint64_t tag = (number & kIndex) << 32;
  std::atomic<uint64_t>& next = pool.slots[s].next;
  for (;;) {
    const bool begun = (seen & ~kIndex) == tag;
    const int64_t t = begun ? static_cast<int64_t>(seen & kIndex) : begin;
    if (t >= end - (begun && !own ? 1 : 0)) return;
    if (next.compare_exchange_weak(seen, tag | static_cast<uint64_t>(t + 1),
                                   std::memory_order_acq_rel, std::memory_order_acquire)) {
      if (!begun) own = true;  // the range is the taker's to finish now
      body(context, static_cast<int32_t>(t));
      seen = next.load(std::memory_order_acquire);
    }
  }
}

// Slots whose counters are read at once when a thread looks for what others left: the
// reads go out together instead of one miss after the other.
constexpr int32_t kLookAhead = 16;

// The slots after its own whose leftovers a worker takes. The caller looks through all
// of them; were every worker to do so at the end of its range, each counter would move
// to every core at every pass, which costs more than what the ranges take. With two,
// the range of a worker that is late (descheduled on a busy machine, or asleep) is
// taken up by the caller and two more, so that the pass waits less for it. The
// caller's own range is left to the caller, which is running if anyone is.
constexpr int32_t kNeighbours = 2;

// The leftovers of the count slots from first on, among slots lo .. ranges - 1 (wrapping
// to lo), but not own.
void take_leftovers(WorkerPool& pool, uint64_t number, int32_t own, int32_t first, int32_t count,
                    int32_t lo, int32_t ranges) {
  uint64_t seen[kLookAhead];
  int32_t slot[kLookAhead];
  for (int32_t j = 0; j < count; ++j) {
    slot[j] = first + j < ranges ? first + j : first + j - (ranges - lo);
    seen[j] = pool.slots[slot[j]].next.load(std::memory_order_acquire);
  }
  for (int32_t j = 0; j < count; ++j) {
    if (slot[j] != own) take_range(pool, slot[j], number, seen[j], false);
  }
}

// A thread's share of the job: the range of its slot s, then the leftovers of all the
// other slots (the caller, s = 0) or of the next kNeighbours workers' (a worker).
void run_share(WorkerPool& pool, int32_t s, uint64_t number) {
  const int32_t ranges = std::min(pool.workers, pool.tasks);
  take_range(pool, s, number, pool.slots[s].next.load(std::memory_order_acquire), true);
  const int32_t lo = s == 0 ? 0 : 1;
  const int32_t others = s == 0 ? ranges - 1 : std::min(kNeighbours, ranges - 2);
  for (int32_t i = 1; i <= others; i += kLookAhead) {
    const int32_t first = s + i < ranges ? s + i : s + i - (ranges - lo);
    take_leftovers(pool, number, s, first, std::min(kLookAhead, others - i + 1), lo, ranges);
  }
}

// Waits until the job word's number differs from seen. Each read of the job word pairs
// with the caller's store that wrote it (publish, or the close in pool_run); a read of
// the wake count with the caller's bump in publish, which follows its store of the job
// word. The sleepers count gates no data, only whether the caller bumps the wake count.
uint64_t wait_for_job(WorkerPool& pool, uint64_t seen) {
  for (int32_t i = 0; i < kSpins; ++i) {
    const uint64_t word = pool.job.load(std::memory_order_acquire);
    if (number_of(word) != seen) return word;
    spin_pause(i);
  }
  pool.sleepers.fetch_add(1, std::memory_order_relaxed);
  handshake_fence();
  uint64_t word = 0;
  for (;;) {
    const int32_t wakes = pool.wakes.load(std::memory_order_acquire);
    word = pool.job.load(std::memory_order_acquire);
    if (number_of(word) != seen) break;
    pool_wait_while(pool.wakes, wakes);
  }
  pool.sleepers.fetch_sub(1, std::memory_order_relaxed);
  return word;
}

// Tells the caller that the worker of slot s has left the job numbered number: the
// release that hands the caller what the worker's tasks wrote, then the worker's side of
// the caller's sleep handshake. The bump of the wake count is a release too, for a
// caller that reads the bumped count and then the left flags.
void leave(WorkerPool& pool, int32_t s, uint64_t number) {
  pool.slots[s].left.store(number, std::memory_order_release);
  handshake_fence();
  if (pool.caller_sleeps.load(std::memory_order_relaxed)) {
    pool.caller_wakes.fetch_add(1, std::memory_order_release);
    pool_wake_one(pool.caller_wakes);
  }
}

void worker_loop(WorkerPool& pool, int32_t s) {
  uint64_t seen = 0;
  for (;;) {
    const uint64_t word = wait_for_job(pool, seen);
    if ((word & kStop) != 0) return;
    const uint64_t number = number_of(word);
    seen = number;
    // A job of fewer tasks than this worker's slot is left to the threads whose ranges
    // hold them: joining it would only add a worker to wait for.
    if ((word & kOpen) == 0 || ranges_of(word) <= s) continue;
    // The worker's side of the joining handshake. The joined flag carries no data: what
    // the worker writes reaches the caller through its left flag. The read that finds
    // the job still open pairs with the caller's publication of that very word.
    pool.slots[s].joined.store(number, std::memory_order_relaxed);
    handshake_fence();
    if (pool.job.load(std::memory_order_acquire) == word) run_share(pool, s, number);
    leave(pool, s, number);
  }
}

// Changes the job word and wakes the sleepers, if any: the release that hands the
// workers the job, then the caller's side of the workers' sleep handshake.
void publish(WorkerPool& pool, uint64_t word) {
  pool.job.store(word, std::memory_order_release);
  handshake_fence();
  if (pool.sleepers.load(std::memory_order_relaxed) > 0) {
    pool.wakes.fetch_add(1, std::memory_order_release);
    pool_wake_all(pool.wakes);
  }
}

// Whether every worker counted in the job has left it. Each read of a left flag pairs
// with the store in leave that wrote it, after the worker's tasks.
bool all_left(const WorkerPool& pool, int32_t ranges) {
  for (int32_t s = 1; s < ranges; ++s) {
    if (pool.counted[s] && pool.slots[s].left.load(std::memory_order_acquire) != pool.number) {
      return false;
    }
  }
  return true;
}

// Closes the job of word and counts the workers that joined it: the caller's side of
// the joining handshake. The joined flags are read once: a worker that writes its flag
// after them finds the job closed and leaves by itself, and is not waited for. Only the
// slots whose ranges hold tasks can have joined. Whether any joined.
bool close_job(WorkerPool& pool, uint64_t word) {
  pool.job.store(word & ~kOpen, std::memory_order_release);
  handshake_fence();
  bool any = false;
  for (int32_t s = 1; s < ranges_of(word); ++s) {
    pool.counted[s] = pool.slots[s].joined.load(std::memory_order_relaxed) == pool.number;
    any = any || pool.counted[s];
  }
  return any;
}

// Waits until the workers counted by close_job have left the job: a spin, then sleep
// behind the caller's side of the handshake with leave.
void wait_for_workers(WorkerPool& pool, int32_t ranges) {
  for (int32_t i = 0; i < kSpins; ++i) {
    if (all_left(pool, ranges)) return;
    spin_pause(i);
  }
  pool.caller_sleeps.store(true, std::memory_order_relaxed);
  handshake_fence();
  for (;;) {
    // Pairs with the bump in leave, which follows that worker's left flag.
    const int32_t wakes = pool.caller_wakes.load(std::memory_order_acquire);
    if (all_left(pool, ranges)) break;
    pool_wait_while(pool.caller_wakes, wakes);
  }
  pool.caller_sleeps.store(false, std::memory_order_relaxed);
}

void stop_threads(WorkerPool& pool) {
  publish(pool, job_word(pool.number + 1, 0, kStop));
  for (int32_t i = 0; i < pool.started; ++i) pool.threads[i].join();
  pool.started = 0;
}

void free_pool(WorkerPool* pool) {
  delete[] pool->threads;
  delete[] pool->slots;
  delete[] pool->counted;
  delete pool;
}

}  // namespace

WorkerPool* pool_create(int32_t workers, char* error, int32_t error_size) {
  const auto size = static_cast<size_t>(error_size);
  if (workers < 1 || workers > kMostWorkers) {
    std::snprintf(error, size, "a pool has from 1 to %d workers, not %d",
                  static_cast<int>(kMostWorkers), static_cast<int>(workers));
    return nullptr;
  }
  auto* pool = new (std::nothrow) WorkerPool;
  if (pool == nullptr) {
    std::snprintf(error, size, "no memory for the worker pool");
    return nullptr;
  }
  pool->workers = workers;
  if (workers == 1) return pool;
  pool->slots = new (std::nothrow) Slot[static_cast<size_t>(workers)];
  pool->counted = new (std::nothrow) bool[static_cast<size_t>(workers)];
  pool->threads = new (std::nothrow) std::thread[static_cast<size_t>(workers - 1)];
  if (pool->slots == nullptr || pool->counted == nullptr || pool->threads == nullptr) {
    std::snprintf(error, size, "no memory for the worker pool's %d threads",
                  static_cast<int>(workers - 1));
    free_pool(pool);
    return nullptr;
  }
  for (int32_t i = 0; i < workers - 1; ++i) {
    try {
      pool->threads[i] = std::thread(worker_loop, std::ref(*pool), i + 1);
    } catch (const std::system_error& e) {
      std::snprintf(error, size, "cannot start worker thread %d of %d: %s", static_cast<int>(i + 1),
                    static_cast<int>(workers - 1), e.code().message().c_str());
      stop_threads(*pool);
      free_pool(pool);
      return nullptr;
    } catch (const std::bad_alloc&) {
      std::snprintf(error, size, "cannot start worker thread %d of %d: no memory",
                    static_cast<int>(i + 1), static_cast<int>(workers - 1));
      stop_threads(*pool);
      free_pool(pool);
      return nullptr;
    }
    pool->started = i + 1;
  }
  return pool;
}

void pool_destroy(WorkerPool* pool) {
  if (pool == nullptr) return;
  stop_threads(*pool);
  free_pool(pool);
}

int32_t pool_workers(const WorkerPool* pool) {
  return pool == nullptr ? 1 : pool->workers;
}

void pool_run(WorkerPool* pool, int32_t tasks, PoolTask body, void* context) {
  // The exchange pairs with the store that freed the workers at the end of the last pass.
  if (pool == nullptr || pool->workers == 1 || tasks <= 1 ||
      pool->busy.exchange(true, std::memory_order_acquire)) {
    for (int32_t t = 0; t < tasks; ++t) body(context, t);
    return;
  }
  const uint64_t number = ++pool->number;
  if ((number & (kIndex >> 1)) == 0) {
    // Every counter shows the job before, so that none of the next 2^31 jobs, nor the
    // 2^31 after those, whose counters this sets again, can find its own number in a
    // counter left from 2^32 jobs earlier.
    for (int32_t s = 0; s < pool->workers; ++s) {
      pool->slots[s].next.store(((number - 1) & kIndex) << 32, std::memory_order_release);
    }
  }
  pool->body = body;
  pool->context = context;
  pool->tasks = tasks;
  const int32_t ranges = std::min(pool->workers, tasks);
  const uint64_t word = job_word(number, ranges, kOpen);
  publish(*pool, word);
  run_share(*pool, 0, number);
  // Every task has been handed out; those still running belong to joined workers.
  if (close_job(*pool, word)) wait_for_workers(*pool, ranges);
  // Pairs with the exchange of the next caller, which then sees this one's number,
  // counters and flags.
  pool->busy.store(false, std::memory_order_release);
}

}  // namespace agmpi
