// Memory bandwidth by a three-stream triad, a[i] = b[i] + s c[i], over arrays of 512 MB
// each, on one thread and on T threads (each on its own slice): the ceiling that passes
// over memory run against. Prints GB/s counting 24 bytes per element (two reads and a
// write; the write's read for ownership is not counted).
//
//   g++ -O2 -pthread -o build/triad tools/triad.cpp && build/triad [THREADS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr size_t kElements = size_t{512} << 20 >> 3;  // 512 MB of doubles per array

double run(int threads, double* a, const double* b, const double* c) {
  double best = 0;
  for (int rep = 0; rep < 5; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([=] {
        const size_t from = kElements * t / threads, to = kElements * (t + 1) / threads;
        for (size_t i = from; i < to; ++i) a[i] = b[i] + 3.0 * c[i];
      });
    }
    for (std::thread& th : pool) th.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, 24.0 * static_cast<double>(kElements) / s / 1e9);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int all =
      argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
  std::vector<double> a(kElements, 0.0), b(kElements, 1.0), c(kElements, 2.0);
  std::printf("triad, 3 x 512 MB: 1 thread %.1f GB/s, %d threads %.1f GB/s\n",
              run(1, a.data(), b.data(), c.data()), all, run(all, a.data(), b.data(), c.data()));
  return a[kElements / 2] == 7.0 ? 0 : 1;
}
