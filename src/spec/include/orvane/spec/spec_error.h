#pragma once
// SpecError: the one failure of loading a specification, holding its cause. A plain value that
// owns what it holds; it may be moved between threads.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>

#include "orvane/spec/read_error.h"
#include "orvane/spec/validation_error.h"

namespace orvane::spec {

class SpecError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { YamlError, Validation, Io };

  // what(): "YAML parse error: {the reading error}".
  explicit SpecError(ReadError cause);
  // what(): "Validation error: {the validation error}".
  explicit SpecError(ValidationError cause);
  // For callers that read the text from a file: "IO error reading {path}: {error's message}".
  SpecError(std::string path, std::error_code error);

  // what() in full: what() itself ends at a NUL byte, which outside text may hold.
  const std::string& text() const noexcept { return text_; }
  Kind kind() const noexcept { return static_cast<Kind>(cause_.index()); }
  // The cause of the kind; nullptr for the other kinds.
  const ReadError* read_error() const noexcept { return std::get_if<ReadError>(&cause_); }
  const ValidationError* validation_error() const noexcept { return std::get_if<ValidationError>(&cause_); }
  // The Io kind's path and error; empty for the other kinds.
  const std::string& path() const noexcept;
  std::error_code io_error() const noexcept;

 private:
  struct IoFailure {
    std::string path;
    std::error_code error;
  };
  std::string text_;
  std::variant<ReadError, ValidationError, IoFailure> cause_;  // in the order of Kind
};

// Throws the error with its cause nested (ReadError, ValidationError or std::system_error), so
// that a printed error chain shows the cause as the next link.
[[noreturn]] void throw_spec_error(SpecError error);

// "YamlError(Error(\"services.web: missing field `image`\", line: 4, column: 5))",
// "Validation(ValidationError { kind: ..., path: ... })", "Io { path: ..., source: ... }".
std::string debug_text(const SpecError& error);

}  // namespace orvane::spec
