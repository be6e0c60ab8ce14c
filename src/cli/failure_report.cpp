/*
 * Turns a failure and its std::nested_exception causes into the text the process prints. chain
 * rethrows each exception_ptr to read its message and follow its nested pointer, and
 * failure_report lays the messages out. error_text prefers the specification error types' own text
 * over what().
 */
#include "failure_report.h"

#include <fmt/format.h>

#include <vector>

#include "orvane/spec/spec_error.h"

namespace orvane::cli {
namespace {

// Messages of the failure and of every nested cause, outermost first.
std::vector<std::string> chain(std::exception_ptr failure) {
  std::vector<std::string> messages;
  while (failure) {
    // Rethrowing is the only way to reach the object behind an exception_ptr; an exception not
    // derived from std::exception ends the chain as "unknown error".
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      messages.push_back(error_text(e));
      const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
      failure = nested != nullptr ? nested->nested_ptr() : nullptr;
    } catch (...) {
      messages.emplace_back("unknown error");
      failure = nullptr;
    }
  }
  return messages;
}

// Continuation lines start under the first character of the cause's text.
std::string indent_continuations(const std::string& text, std::size_t indent) {
  std::string out;
  for (char c : text) {
    out += c;
    // For example, with indent 4, "a\nb" becomes "a\n    b".
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

}  // namespace

std::string error_text(const std::exception& error) {
  // Each specification error type is tried in turn; anything else falls back to what().
  if (const auto* spec = dynamic_cast<const spec::SpecError*>(&error)) return spec->text();
  if (const auto* read = dynamic_cast<const spec::ReadError*>(&error)) return read->text();
  if (const auto* invalid = dynamic_cast<const spec::ValidationError*>(&error)) return invalid->text();
  return error.what();
}

std::string failure_report(std::exception_ptr failure) {
  const std::vector<std::string> messages = chain(failure);
  // messages is empty only when failure is null.
  std::string report = "Error: " + (messages.empty() ? std::string("unknown error") : messages.front()) + "\n";
  if (messages.size() <= 1) return report;
  report += "\nCaused by:\n";
  // A single cause is unnumbered and indented four blanks.
  if (messages.size() == 2) return report + "    " + indent_continuations(messages[1], 4) + "\n";
  for (std::size_t i = 1; i < messages.size(); ++i) {
    // {:>5} right-aligns the index in five columns and ": " adds two, so continuations indented 7
    // sit under the text; for example, two causes render as "    0: first" and "    1: second".
    report += fmt::format("{:>5}: {}\n", i - 1, indent_continuations(messages[i], 7));
  }
  return report;
}

}  // namespace orvane::cli
