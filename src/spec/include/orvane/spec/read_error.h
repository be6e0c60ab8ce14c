#pragma once
// The one failure of reading a record from a document: a message from the fixed set of the
// record reader, where it happened (key path and position) and the rendered text users see.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "orvane/spec/node.h"

namespace orvane::spec {

class ReadError : public std::runtime_error {
 public:
  // The text form read, which decides the rendering of what().
  enum class Form : std::uint8_t { Yaml, Json };

  // what(), YAML: "{path}: {message} at line {line} column {column}", leaving out "{path}: " for
  // the empty path or the root "." and the position when it is none or line 1, column 1.
  // JSON: "{message} at line {line} column {column}", always with the position, never a path.
  ReadError(std::string message, std::string path, Position position, Form form = Form::Yaml);

  // what() in full: what() itself ends at a NUL byte, which outside text may hold.
  const std::string& text() const noexcept { return text_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& path() const noexcept { return path_; }
  Position position() const noexcept { return position_; }
  Form form() const noexcept { return form_; }

 private:
  std::string text_;
  std::string message_;
  std::string path_;
  Position position_;
  Form form_;
};

}  // namespace orvane::spec
