#pragma once
// Private buildah storage for one test or benchmark process: a storage configuration (vfs
// driver) under a temporary directory and chroot isolation, set in this process's environment so
// that buildah and orvane started from here use them, and nothing else on the host. Whatever
// was stored there goes with it. Also the busybox build context the real builds start from.

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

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
  ~BuildahStorage() { run("buildah rm --all >/dev/null 2>&1; buildah rmi --all --force >/dev/null 2>&1"); }

  // What `buildah <args>` prints on standard output; the arguments are the caller's own words.
  std::string buildah(const std::string& args) const {
    std::string out;
    if (run("buildah " + args, &out) != 0) throw std::runtime_error("buildah " + args + " failed");
    return out;
  }
  std::vector<std::string> lines(const std::string& args) const {
    std::vector<std::string> result;
    std::string text = buildah(args);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      result.push_back(text.substr(start, end - start));
    }
    return result;
  }

 private:
  std::filesystem::path conf() const { return dir_.path() / "storage.conf"; }
  static int run(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    for (std::size_t n; (n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      if (out != nullptr) out->append(buffer, n);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  registry::fixtures::TempDir dir_;
};

// A directory with the host's static busybox as "busybox": bases need no registry.
inline void write_busybox_context(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file("/bin/busybox", dir / "busybox", std::filesystem::copy_options::overwrite_existing);
}

}  // namespace orvane::builder::fixtures
