#include <benchmark/benchmark.h>

#include <cstdlib>

// The benchmarks that run the orvane program take it from ORVANE_BINARY, as the tests do; by
// default the one built beside this benchmark.
int main(int argc, char** argv) {
  ::setenv("ORVANE_BINARY", ORVANE_BUILT_BINARY, 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
