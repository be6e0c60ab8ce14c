// Layer archives laid over a root file system. The harness first moves into a mount namespace of
// its own where every mount is read-only, the fuzzer's working directory (corpus, artifacts)
// stays writable, and /tmp is a fresh tmpfs holding the root: an entry that escapes the root
// cannot touch the host, and shows as a read-only file system failure or as something left in
// /tmp beside the root. Both are findings, as is any exception but the unpacker's own.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "orvane/core/remove_tree.h"
#include "orvane/registry/layer_unpacker.h"
#include "orvane/registry/registry_error.h"

namespace {

using namespace orvane;

constexpr const char* kScratch = "/tmp";
constexpr const char* kRoot = "/tmp/root";

[[noreturn]] void die(const char* step) {
  std::fprintf(stderr, "layer fuzzer sandbox: %s: %s\n", step, std::strerror(errno));
  std::exit(1);
}

void write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) die(path);
  ::close(fd);
}

void enter_sandbox() {
  if (std::filesystem::current_path().string().starts_with(kScratch)) {
    std::fprintf(stderr, "layer fuzzer sandbox: run it from a directory outside %s\n", kScratch);
    std::exit(1);
  }
  // Without the privilege for a mount namespace, a user namespace gives it.
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) die("unshare");
    write_text("/proc/self/setgroups", "deny");
    write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("private mounts");
  // The working directory becomes a mount of its own, the one left writable.
  const std::string work = std::filesystem::current_path();
  if (::mount(work.c_str(), work.c_str(), nullptr, MS_BIND, nullptr) != 0) die("bind working directory");
  mount_attr read_only{};
  read_only.attr_set = MOUNT_ATTR_RDONLY;
  if (::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &read_only, sizeof read_only) != 0) die("read-only mounts");
  mount_attr writable{};
  writable.attr_clr = MOUNT_ATTR_RDONLY;
  if (::mount_setattr(AT_FDCWD, work.c_str(), 0, &writable, sizeof writable) != 0) die("writable working directory");
  if (::mount("orvane-layer-fuzz", kScratch, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0) die("tmpfs");
  // Entered before its own mount covered it, the working directory is entered again.
  if (::chdir(work.c_str()) != 0) die("chdir");
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void check_scratch() {
  DIR* listing = ::opendir(kScratch);
  if (listing == nullptr) finding("scratch directory unreadable");
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name(item->d_name);
    if (name != "." && name != ".." && name != "root") finding("written outside the root: /tmp/" + std::string(name));
  }
  ::closedir(listing);
}

constexpr std::string_view kMediaTypes[] = {
    "application/vnd.oci.image.layer.v1.tar",
    "application/vnd.oci.image.layer.v1.tar",
    "application/vnd.oci.image.layer.v1.tar+gzip",
    "application/vnd.oci.image.layer.v1.tar+zstd",
    "",  // by the magic bytes
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_sandbox();
  return 0;
}

// The first byte chooses the media type; the rest is the layer blob.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view media_type = kMediaTypes[data[0] % std::size(kMediaTypes)];
  const std::span<const std::byte> blob(reinterpret_cast<const std::byte*>(data) + 1, size - 1);
  try {
    registry::LayerUnpacker(kRoot).unpack_layer(blob, media_type);
  } catch (const registry::RegistryError& e) {
    if (std::string_view(e.what()).find(std::strerror(EROFS)) != std::string_view::npos) {
      finding(std::string("written outside the root: ") + e.what());
    }
  }
  check_scratch();
  core::remove_tree(kRoot);
  return 0;
}
