#pragma once
// The error of the core component's HTTP client. what() is the kind's fixed text, ": ", then the
// detail (libcurl's description of what went wrong).

#include <optional>
#include <stdexcept>
#include <string_view>

namespace orvane::core {

class CoreError : public std::runtime_error {
 public:
  enum class Kind {
    HttpSetup,      // "failed to set up the HTTP client"
    HttpTimeout,    // "HTTP request timed out"
    HttpTransport,  // "HTTP request failed": bad URL, TLS failure, broken connection, ...
    HttpConnect,    // "HTTP connection failed": name lookup or connection refused
  };
  CoreError(Kind kind, std::string_view detail, std::optional<long> response_status = std::nullopt);
  Kind kind() const noexcept { return kind_; }
  // Set when the failure came after the final response's head had arrived (while its body was
  // read): the status of that response.
  std::optional<long> response_status() const noexcept { return response_status_; }

 private:
  Kind kind_;
  std::optional<long> response_status_;
};

}  // namespace orvane::core
