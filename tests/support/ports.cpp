/*
 * Finds the TCP port that a child process listens on by reading /proc. The child's socket inodes
 * are collected from its descriptor links, the test process's own inodes are removed, and the
 * child's tcp and tcp6 tables are scanned for a listening entry that has one of the remaining
 * inodes. listening_port repeats this until a port appears or the process has ended. RefusedPort
 * binds a loopback port without listening on it, which holds the port.
 */
#include "ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "wait.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

// The state column of /proc/net/tcp is hex text, so it is compared as a string.
constexpr const char* kListenState = "0A";

// The state letter follows the ") " that closes the command name; rfind is used because the name
// itself may contain ')'. A missing file, a short line, or a state of Z or X all count as ended.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// Descriptor links to sockets read "socket:[INODE]"; substr(8, size - 9) strips the
// eight-character prefix and the closing bracket, so "socket:[4711]" gives "4711". Entries that
// cannot be read are skipped.
std::set<std::string> socket_inodes(const std::string& process) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + process + "/fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The port of a listening socket of the process in its /proc/PID/net/tcp*, or 0.
std::uint16_t listening_now(pid_t pid) {
  // Between its fork and its exec a child still holds this process's sockets, listeners
  // included: only sockets of its own count.
  std::set<std::string> inodes = socket_inodes(std::to_string(pid));
  for (const std::string& ours : socket_inodes("self")) inodes.erase(ours);
  if (inodes.empty()) return 0;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // local is "ADDR:PORT" with the port in hex; for example, "0100007F:1F90" gives 8080.
      if (state == kListenState && inodes.contains(inode)) {
        return static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
      }
    }
  }
  return 0;
}

}  // namespace

// The assignment inside the predicate keeps the last port read; it stays 0 when the process ends
// first or the bound passes.
std::uint16_t listening_port(pid_t pid, std::chrono::milliseconds bound) {
  std::uint16_t port = 0;
  wait_until([&] { return (port = listening_now(pid)) != 0 || ended(pid); }, bound);
  return port;
}

// Binding without a port gives an ephemeral one, which getsockname reads back; with no listen(),
// connections to it are refused.
RefusedPort::RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // errno is saved before close, which could overwrite it.
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    throw std::system_error(error, std::generic_category(), "binding a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort() { ::close(fd_); }

}  // namespace orvane::testing
