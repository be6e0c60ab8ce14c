#pragma once
// Private buildah storage for one test or benchmark process: a storage configuration (vfs
// driver) under a temporary directory and chroot isolation, set in this process's environment so
// that buildah and orvane started from here use them, and nothing else on the host. Whatever
// was stored there goes with it. Also the busybox build context the real builds start from.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

namespace orvane::builder::fixtures {

class BuildahStorage {
 public:
  BuildahStorage() {
    std::ofstream(conf()) << "[storage]\ndriver = \"vfs\"\nrunroot = \"" << (dir_.path() / "run").string()
                          << "\"\ngraphroot = \"" << (dir_.path() / "graph").string() << "\"\n";
    ::setenv("CONTAINERS_STORAGE_CONF", conf().c_str(), 1);
    ::setenv("BUILDAH_ISOLATION", "chroot", 1);
  }
  BuildahStorage(const BuildahStorage&) = delete;
  BuildahStorage& operator=(const BuildahStorage&) = delete;
  ~BuildahStorage() {
    try {
      clear();
    } catch (const std::exception&) {
      // buildah gone: the temporary directory still takes the storage with it
    }
  }

  // What `buildah args...` prints on standard output; throws unless it succeeds.
  std::string buildah(std::vector<std::string> args) const {
    args.insert(args.begin(), "buildah");
    const core::ProcessResult result = testing::run_command(args);
    if (result.exit_code != 0) throw std::runtime_error("buildah " + args.at(1) + " failed: " + result.stderr_text);
    return result.stdout_text;
  }
  std::vector<std::string> lines(std::vector<std::string> args) const {
    std::vector<std::string> result;
    const std::string text = buildah(std::move(args));
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      result.push_back(text.substr(start, end - start));
    }
    return result;
  }
  // Every container and image, so the next build starts from nothing.
  void clear() const {
    testing::run_command({"buildah", "rm", "--all"});
    testing::run_command({"buildah", "rmi", "--all", "--force"});
  }

 private:
  std::filesystem::path conf() const { return dir_.path() / "storage.conf"; }

  orvane::testing::TempDir dir_;
};

// A directory with the host's static busybox as "busybox": bases need no registry.
inline void write_busybox_context(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file("/bin/busybox", dir / "busybox", std::filesystem::copy_options::overwrite_existing);
}

}  // namespace orvane::builder::fixtures
