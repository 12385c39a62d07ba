// The one policy by which the passes of the FFT, of fftmul and of apnum share their work
// among the engine's workers: whether a pass is shared, how many parts it is cut into,
// and where each part starts.
//
// Every shared pass is cut so that each part computes exactly what the calling thread
// alone computes over the same items, so the result is the same at every worker count
// and for every cut; the policy decides only how soon it comes. The layers differ in
// what one item of a pass costs (a double of a transform, a coefficient of a product, a
// digit word of a sum), and so in the length from which sharing pays and in how short a
// part may be. Each layer states those terms once, as a SplitRule beside its passes:
// kFftSplit (fft/fft_complex.cpp), kMulSplit (fftmul/fftmul_internal.h) and kApnSplit
// (apnum/apnum_words.h).
#pragma once

#include <algorithm>
#include <cstdint>

#include "run/engine.h"
#include "run/pool.h"

namespace agmpi {

// Parts per worker in a shared pass. The parts a worker that joins late, or runs slower,
// has not begun are taken by the threads that are done with theirs, so it holds up the
// pass by a quarter of its share instead of a whole one; more parts would add hand-outs
// and part edges and even out little more.
inline constexpr int32_t kSplitPartsPerWorker = 4;

// The most parts of a pass that keeps a result per part (a carry, a check, a state):
// those results live in arrays of this size on the caller's stack, since an operation
// allocates nothing. Passes of the lengths that are shared run no faster with more.
inline constexpr int32_t kSplitMaxParts = 64;

// A layer's terms for its passes.
struct SplitRule {
  // Passes over fewer items run on the calling thread alone.
  int64_t shared_from;
  // Parts per worker.
  int32_t per_worker = kSplitPartsPerWorker;
  // The fewest items a part holds.
  int64_t least_part = 1;
  // The most parts of a pass.
  int64_t most_parts = kSplitMaxParts;
};

// Whether a pass over length items is shared: from rule.shared_from on, and only with
// workers to share with.
inline bool split_shared(const Engine& engine, int64_t length, const SplitRule& rule) {
  return length >= rule.shared_from && pool_workers(engine.pool) > 1;
}

// The parts a shared pass wants: rule.per_worker for each worker, at most
// rule.most_parts.
inline int32_t split_wanted(const Engine& engine, const SplitRule& rule) {
  const int64_t wanted = int64_t{rule.per_worker} * pool_workers(engine.pool);
  return static_cast<int32_t>(std::min(wanted, rule.most_parts));
}

// The parts of a shared pass made of pieces independent pieces: as many as it wants, no
// more than there are pieces, and at least one.
inline int32_t split_tasks(const Engine& engine, int64_t pieces, const SplitRule& rule) {
  return static_cast<int32_t>(
      std::max<int64_t>(1, std::min<int64_t>(pieces, split_wanted(engine, rule))));
}

// The parts of a pass over length items: one where it is not shared, else the parts of
// split_tasks among the pieces of rule.least_part items that length holds.
inline int32_t split_parts(const Engine& engine, int64_t length, const SplitRule& rule) {
  if (!split_shared(engine, length, rule)) return 1;
  return split_tasks(engine, length / rule.least_part, rule);
}

// Where part p of count items cut into parts starts (p = parts gives count): the parts
// differ in size by at most one. I is the integer type of the count.
template <class I>
constexpr I split_start(I count, int64_t parts, int64_t p) {
  return static_cast<I>(static_cast<int64_t>(count) * p / parts);
}

}  // namespace agmpi
