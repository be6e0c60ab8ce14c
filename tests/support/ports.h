#pragma once
// Ports for tests, never guessed: a server is started on port 0 and the port the kernel gave it
// is read back, so tests running in parallel cannot take each other's.

#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace orvane::testing {

// The TCP port the process `pid` listens on (a server started on port 0), once it listens;
// 0 when it does not within `bound` or ends first.
std::uint16_t listening_port(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(10));

// A loopback port bound but never listened on, so every connection to it is refused; no other
// socket can take it while the object lives.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace orvane::testing
