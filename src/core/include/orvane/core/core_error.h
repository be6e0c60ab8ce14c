#pragma once
// The error of the core component's HTTP client. what() is the kind's fixed text, ": ", then the
// detail (libcurl's description of what went wrong).

#include <stdexcept>
#include <string_view>

namespace orvane::core {

class CoreError : public std::runtime_error {
 public:
  enum class Kind {
    HttpSetup,      // "failed to set up the HTTP client"
    HttpTimeout,    // "HTTP request timed out"
    HttpTransport,  // "HTTP request failed": bad URL, refused connection, TLS failure, ...
  };
  CoreError(Kind kind, std::string_view detail);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace orvane::core
