// Removing a container-sized directory tree with remove_tree and with std::filesystem::remove_all.
// Items per second count the entries removed; building each tree is left out of the timing.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/core/remove_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDirs = 20;
constexpr int kFilesPerDir = 50;
constexpr int kGroups = 4;
// Each leaf directory: its files, one link and itself; then the group directories and the top.
constexpr int kEntries = kDirs * (kFilesPerDir + 2) + kGroups + 1;

// A fresh temporary directory, removed (empty by then) when the process ends.
struct BenchRoot {
  BenchRoot() {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-tree-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~BenchRoot() { ::rmdir(path.c_str()); }
  fs::path path;
};

const fs::path& bench_root() {
  static const BenchRoot root;
  return root.path;
}

fs::path build_tree() {
  const fs::path tree = bench_root() / "tree";
  for (int d = 0; d < kDirs; ++d) {
    const fs::path dir = tree / ("d" + std::to_string(d % kGroups)) / ("sub" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < kFilesPerDir; ++f) std::ofstream(dir / ("f" + std::to_string(f))) << "content";
    fs::create_symlink("f0", dir / "link");
  }
  return tree;
}

template <class Remove>
void run(benchmark::State& state, Remove remove) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path tree = build_tree();
    state.ResumeTiming();
    remove(tree);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

// Descriptor walk with openat/fdopendir/unlinkat, never following a link.
void BM_RemoveTree(benchmark::State& state) {
  run(state, [](const fs::path& tree) { orvane::core::remove_tree(tree); });
}
BENCHMARK(BM_RemoveTree)->Unit(benchmark::kMillisecond);

// The standard library's recursive removal, for comparison.
void BM_FilesystemRemoveAll(benchmark::State& state) {
  run(state, [](const fs::path& tree) { benchmark::DoNotOptimize(fs::remove_all(tree)); });
}
BENCHMARK(BM_FilesystemRemoveAll)->Unit(benchmark::kMillisecond);

}  // namespace
