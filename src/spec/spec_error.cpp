/*
 * Builds the three kinds of specification error (YAML reading, validation, I/O); each keeps one
 * prefixed message as both the std::runtime_error text and text_, and keeps its cause in a
 * variant. The path and io_error accessors return empty values unless the cause is an I/O failure.
 * throw_spec_error throws the cause and then the error nested around it, and debug_text renders
 * each kind in its own structured form.
 */
#include "orvane/spec/spec_error.h"

#include <exception>

#include "message_forms.h"

namespace orvane::spec {
namespace {

std::string io_text(const std::string& path, std::error_code error) {
  return "IO error reading " + path + ": " + error.message();
}

// The reading error's text without its position, which the debug form shows apart (and, like
// the rendering, not at all at line 1, column 1).
std::string read_error_debug(const ReadError& error) {
  // A path that is empty or "." is left out, so the text is the bare message; otherwise it reads
  // like "a.yaml: bad key".
  std::string text = error.path().empty() || error.path() == "." ? error.message() : error.path() + ": " + error.message();
  std::string out = "Error(" + quoted(text);
  Position at = error.position();
  if (at.line != 0 && !(at.line == 1 && at.column == 1)) {
    out += ", line: " + std::to_string(at.line) + ", column: " + std::to_string(at.column);
  }
  return out + ")";
}

}  // namespace

SpecError::SpecError(ReadError cause)
    : std::runtime_error("YAML parse error: " + cause.text()),
      text_("YAML parse error: " + cause.text()),
      cause_(std::move(cause)) {}

SpecError::SpecError(ValidationError cause)
    : std::runtime_error("Validation error: " + cause.text()),
      text_("Validation error: " + cause.text()),
      cause_(std::move(cause)) {}

SpecError::SpecError(std::string path, std::error_code error)
    : std::runtime_error(io_text(path, error)), text_(io_text(path, error)), cause_(IoFailure{std::move(path), error}) {}

const std::string& SpecError::path() const noexcept {
  // A function-local static, so the reference returned for a non-I/O cause stays valid after the
  // call.
  static const std::string kNone;
  const auto* io = std::get_if<IoFailure>(&cause_);
  return io != nullptr ? io->path : kNone;
}

std::error_code SpecError::io_error() const noexcept {
  const auto* io = std::get_if<IoFailure>(&cause_);
  return io != nullptr ? io->error : std::error_code();
}

void throw_spec_error(SpecError error) {
  try {
    if (const ReadError* read = error.read_error()) throw *read;
    if (const ValidationError* validation = error.validation_error()) throw *validation;
    // Each branch throws, so the catch below always runs; a cause that is neither a read nor a
    // validation error becomes a std::system_error from the stored code.
    throw std::system_error(error.io_error());
  } catch (...) {
    // Throws the SpecError joined with the exception just caught, so a handler can reach the cause
    // through std::rethrow_if_nested.
    std::throw_with_nested(std::move(error));
  }
}

std::string debug_text(const SpecError& error) {
  switch (error.kind()) {
    case SpecError::Kind::YamlError:
      return "YamlError(" + read_error_debug(*error.read_error()) + ")";
    case SpecError::Kind::Validation:
      return "Validation(" + debug_text(*error.validation_error()) + ")";
    case SpecError::Kind::Io:
      // The Io case leaves the switch, so its rendering below also serves any kind value that is
      // not listed.
      break;
  }
  std::error_code io = error.io_error();
  return "Io { path: " + quoted(error.path()) + ", source: Os { code: " + std::to_string(io.value()) +
         ", message: " + quoted(io.message()) + " } }";
}

}  // namespace orvane::spec
