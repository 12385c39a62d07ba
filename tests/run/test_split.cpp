// The one splitting policy of run/split.h: when a pass is shared, into how many parts,
// and where they start, against the rule spelt out case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "run/pool.h"
#include "run/split.h"

namespace agmpi {
namespace {

struct PoolDeleter {
  void operator()(WorkerPool* pool) const { pool_destroy(pool); }
};
using PoolHandle = std::unique_ptr<WorkerPool, PoolDeleter>;

// An engine with a pool of workers workers, or none for workers = 0.
struct Workers {
  explicit Workers(int32_t workers) {
    if (workers > 0) {
      char error[256] = "";
      pool.reset(pool_create(workers, error, sizeof error));
      EXPECT_NE(pool, nullptr) << workers << " workers: " << error;
    }
    engine.pool = pool.get();
  }
  PoolHandle pool;
  Engine engine{Isa::portable};
};

// A pass is cut into one part below the rule's length or without workers to share with,
// else into per_worker parts a worker, no more than most_parts nor than the parts of
// least_part items the length holds.
TEST(SplitPolicy, PartsFollowTheRule) {
  const SplitRule plain{.shared_from = 1000};
  const SplitRule segments{.shared_from = 1000, .per_worker = 1, .least_part = 100};
  const SplitRule few{.shared_from = 10, .per_worker = 3, .most_parts = 5};
  struct Case {
    const char* rule_name;
    const SplitRule& rule;
    int64_t length;
    int32_t workers;  // 0: no pool
    int32_t parts;
  };
  const Case cases[] = {
      {"plain", plain, 999, 16, 1},
      {"plain", plain, 1000, 0, 1},
      {"plain", plain, 1000, 1, 1},
      {"plain", plain, 1000, 2, 2 * kSplitPartsPerWorker},
      {"plain", plain, 1000, 7, 7 * kSplitPartsPerWorker},
      {"plain", plain, int64_t{1} << 40, 16, kSplitMaxParts},
      {"segments", segments, 999, 7, 1},
      {"segments", segments, 1000, 7, 7},
      {"segments", segments, 1000, 16, 10},
      {"segments", segments, 1599, 16, 15},
      {"segments", segments, 100000, 16, 16},
      {"few", few, 9, 3, 1},
      {"few", few, 10, 1, 1},
      {"few", few, 10, 2, 5},
      {"few", few, 10, 16, 5},
  };
  for (const Case& c : cases) {
    const Workers w(c.workers);
    EXPECT_EQ(split_parts(w.engine, c.length, c.rule), c.parts)
        << c.rule_name << " length " << c.length << " workers " << c.workers;
    EXPECT_EQ(split_shared(w.engine, c.length, c.rule),
              c.length >= c.rule.shared_from && c.workers > 1)
        << c.rule_name << " length " << c.length << " workers " << c.workers;
  }
}

// A shared pass wants per_worker parts a worker, up to most_parts; one of so many
// pieces gets as many parts as it wants, or one a piece when it has fewer, and never
// none.
TEST(SplitPolicy, TasksAreTheWantedPartsUpToThePieces) {
  const SplitRule unbounded{.shared_from = 1, .most_parts = std::numeric_limits<int32_t>::max()};
  const SplitRule bounded{.shared_from = 1};
  for (int32_t workers : {2, 3, 7, 16}) {
    const Workers w(workers);
    SCOPED_TRACE("workers " + std::to_string(workers));
    const int32_t wanted = kSplitPartsPerWorker * workers;
    EXPECT_EQ(split_wanted(w.engine, unbounded), wanted);
    EXPECT_EQ(split_wanted(w.engine, bounded), std::min(wanted, kSplitMaxParts));
    EXPECT_EQ(split_tasks(w.engine, 0, unbounded), 1);
    EXPECT_EQ(split_tasks(w.engine, 1, unbounded), 1);
    EXPECT_EQ(split_tasks(w.engine, 5, unbounded), std::min(5, wanted));
    EXPECT_EQ(split_tasks(w.engine, wanted + 1, unbounded), wanted);
    EXPECT_EQ(split_tasks(w.engine, int64_t{1} << 40, unbounded), wanted);
    EXPECT_EQ(split_tasks(w.engine, int64_t{1} << 40, bounded), std::min(wanted, kSplitMaxParts));
  }
}

// The parts start at 0, end at the count, follow each other, and hold the count's share
// rounded down or up, for 32- and 64-bit counts up to where count * parts leaves 32 bits.
template <class I>
void expect_even_cut(I count, int32_t parts) {
  const I least = static_cast<I>(count / parts);
  EXPECT_EQ(split_start(count, parts, 0), I{0});
  EXPECT_EQ(split_start(count, parts, parts), count);
  for (int32_t p = 0; p < parts; ++p) {
    const I size = split_start(count, parts, p + 1) - split_start(count, parts, p);
    ASSERT_TRUE(size == least || size == least + 1)
        << "count " << count << " parts " << parts << " part " << p << " size " << size;
  }
}

TEST(SplitPolicy, PartsDifferInSizeByAtMostOne) {
  for (int32_t parts : {1, 2, 3, 7, 64, 1000}) {
    for (int32_t count : {0, 1, 5, 64, 1000, 70001, std::numeric_limits<int32_t>::max()})
      expect_even_cut(count, parts);
    for (int64_t count : {int64_t{0}, int64_t{3} << 33, (int64_t{1} << 40) + 17})
      expect_even_cut(count, parts);
  }
}

}  // namespace
}  // namespace agmpi
