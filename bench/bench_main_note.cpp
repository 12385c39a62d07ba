// Benchmarks are added per layer in bench_<layer>.cpp.
