// The registry client configuration: any bytes as the file's content, read through the loader
// (the file is a memory file), then the credentials of each entry and of a few registries. A
// readable file fails only as invalid JSON, and credentials never fail towards the caller.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/registry/auth_resolver.h"
#include "orvane/registry/reference.h"
#include "orvane/spec/read_error.h"

namespace {

using namespace orvane;

// The file every input is written to.
const std::string& config_file() {
  static const std::string path = [] {
    const int fd = ::memfd_create("docker-config", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void write_config(std::string_view text) {
  std::FILE* file = std::fopen(config_file().c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_config(std::string_view(reinterpret_cast<const char*>(data), size));
  registry::DockerConfigAuth config;
  try {
    config = registry::load_docker_config(config_file());
  } catch (const spec::ReadError&) {
    return 0;
  }
  for (const auto& [key, entry] : config.auths) {
    (void)entry.credentials();
    (void)config.credentials_for(key);
  }
  for (std::string_view name : {registry::kDefaultRegistry, registry::kDefaultRegistryHost, std::string_view("localhost")}) {
    (void)config.credentials_for(name);
  }
  return 0;
}
