// The image registry against the usual tools: unpacking one gzip layer with LayerUnpacker and
// with `tar -xzf`, and pulling a multi-layer image from a loopback registry with ImagePuller
// and with `skopeo copy` into an OCI directory. Bytes per second count the compressed layer or
// the image's blobs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "layer_fixture.h"
#include "orvane/core/async_runtime.h"
#include "orvane/registry/image_puller.h"
#include "orvane/registry/layer_unpacker.h"
#include "registry_servers.h"

namespace {

namespace fs = std::filesystem;
namespace reg = orvane::registry;
namespace fx = orvane::registry::fixtures;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The mean seconds of the last run of a reference benchmark, by its name; zero before it ran.
double& reference_seconds(const std::string& name) {
  static std::map<std::string, double> means;
  return means[name];
}

// Our mean over the reference's, when the reference ran first.
void report_ratio(benchmark::State& state, const char* counter, double ours_seconds, double reference) {
  if (reference > 0 && state.iterations() > 0) {
    state.counters[counter] = ours_seconds / static_cast<double>(state.iterations()) / reference;
  }
}

// `files` files of 128 KiB, two of every three random, the third text: with 640 about 80 MB
// unpacked and 54 MB as gzip, streamed; with 16 about 2 MB, inflated in one pass.
const fx::Bytes& gzip_layer(int files) {
  static std::map<int, fx::Bytes> layers;
  auto [at, made] = layers.try_emplace(files);
  if (made) {
    std::mt19937_64 random(42);
    std::vector<fx::TarEntry> entries;
    for (int i = 0; i < files; ++i) {
      std::string content(128 * 1024, '\0');
      if (i % 3 == 2) {
        for (std::size_t k = 0; k < content.size(); ++k) content[k] = "lorem ipsum dolor sit amet\n"[k % 27];
      } else {
        for (char& c : content) c = static_cast<char>(random());
      }
      entries.push_back(fx::file("usr/share/d" + std::to_string(i / 64) + "/f" + std::to_string(i), std::move(content)));
    }
    at->second = fx::gzip(fx::tar(entries));
  }
  return at->second;
}

void BM_UnpackGzipLayer_Tar(benchmark::State& state) {
  const fx::Bytes& layer = gzip_layer(static_cast<int>(state.range(0)));
  orvane::testing::TempDir temp;
  const fs::path file = temp.path() / "layer.tar.gz";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(layer.data()), static_cast<std::streamsize>(layer.size()));
  const std::string command = "tar -xzf " + file.string() + " -C " + (temp.path() / "rootfs").string();
  double timed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(temp.path() / "rootfs");
    fs::create_directory(temp.path() / "rootfs");
    state.ResumeTiming();
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
    timed += seconds_since(start);
  }
  if (state.iterations() > 0) {
    reference_seconds("tar/" + std::to_string(state.range(0))) = timed / static_cast<double>(state.iterations());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * layer.size()));
}
BENCHMARK(BM_UnpackGzipLayer_Tar)->Arg(640)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours after the reference, so that its ratio to the reference's mean comes out in the same run.
void BM_UnpackGzipLayer_LayerUnpacker(benchmark::State& state) {
  const fx::Bytes& layer = gzip_layer(static_cast<int>(state.range(0)));
  orvane::testing::TempDir temp;
  double timed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(temp.path() / "rootfs");
    state.ResumeTiming();
    const auto start = Clock::now();
    reg::LayerUnpacker(temp.path() / "rootfs").unpack_layer(layer, "application/vnd.oci.image.layer.v1.tar+gzip");
    timed += seconds_since(start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * layer.size()));
  report_ratio(state, "tar_ratio", timed, reference_seconds("tar/" + std::to_string(state.range(0))));
}
BENCHMARK(BM_UnpackGzipLayer_LayerUnpacker)->Arg(640)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// lab/big: busybox and four layers of 16 MiB of random bytes, behind a loopback registry.
struct BigImage {
  orvane::testing::TempDir dir;
  std::unique_ptr<fx::RealRegistry> registry;
  std::uint64_t bytes = 0;

  BigImage() {
    fx::test_tls();
    const std::string cd = "cd '" + dir.path().string() + "' && ";
    std::string build = cd + "umoci init --layout oci && umoci new --image oci:big";
    for (int i = 0; i < 4; ++i) {
      const std::string bundle = "b" + std::to_string(i);
      build += " && umoci unpack --image oci:big " + bundle + " && mkdir -p " + bundle + "/rootfs/data && head -c 16777216 /dev/urandom > " +
               bundle + "/rootfs/data/blob" + std::to_string(i) + " && umoci repack --image oci:big " + bundle + " && rm -rf " + bundle;
    }
    orvane::testing::run_shell(build + " && umoci config --image oci:big --os linux --architecture amd64");
    registry = std::make_unique<fx::RealRegistry>(dir.path() / "store");
    orvane::testing::run_shell("skopeo copy --dest-tls-verify=false oci:'" + (dir.path() / "oci").string() + "':big docker://" +
                  registry->host() + "/lab/big:latest");
    for (const auto& item : fs::recursive_directory_iterator(dir.path() / "oci/blobs")) {
      if (item.is_regular_file() && item.file_size() > 1'000'000) bytes += item.file_size();
    }
  }
};

BigImage& big_image() {
  static BigImage image;
  return image;
}

void BM_PullImage_Skopeo(benchmark::State& state) {
  BigImage& image = big_image();
  orvane::testing::TempDir temp;
  const std::string command = "skopeo copy --src-tls-verify=false docker://" + image.registry->host() +
                              "/lab/big:latest oci:" + (temp.path() / "out").string() + ":big >/dev/null";
  double timed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(temp.path() / "out");
    state.ResumeTiming();
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("skopeo failed");
    timed += seconds_since(start);
  }
  if (state.iterations() > 0) reference_seconds("skopeo") = timed / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.bytes));
}
BENCHMARK(BM_PullImage_Skopeo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PullImage_ImagePuller(benchmark::State& state) {
  BigImage& image = big_image();
  orvane::core::AsyncRuntime runtime(4);
  const std::string name = image.registry->host() + "/lab/big:latest";
  const auto start = Clock::now();
  for (auto _ : state) {
    const reg::ImagePuller puller(std::make_shared<reg::BlobCache>(reg::BlobCache::kDefaultMaxBytes),
                                  runtime.blocking().get_executor());
    benchmark::DoNotOptimize(runtime.block_on(puller.pull_image(name, {})));
  }
  const double timed = seconds_since(start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.bytes));
  report_ratio(state, "skopeo_ratio", timed, reference_seconds("skopeo"));
}
BENCHMARK(BM_PullImage_ImagePuller)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
