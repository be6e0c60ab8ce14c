#pragma once
// The one failure of reading a record from a document: a message from the fixed set of the
// record reader, where it happened (key path and position) and the rendered text users see.

#include <stdexcept>
#include <string>

#include "orvane/spec/node.h"

namespace orvane::spec {

class ReadError : public std::runtime_error {
 public:
  // what(): "{path}: {message} at line {line} column {column}", leaving out "{path}: " for the
  // empty path or the root "." and the position when it is none or line 1, column 1.
  ReadError(std::string message, std::string path, Position position);

  const std::string& message() const noexcept { return message_; }
  const std::string& path() const noexcept { return path_; }
  Position position() const noexcept { return position_; }

 private:
  std::string message_;
  std::string path_;
  Position position_;
};

}  // namespace orvane::spec
