#include "orvane/spec/read_error.h"

namespace orvane::spec {
namespace {

std::string render(const std::string& message, const std::string& path, Position position) {
  std::string text;
  if (!path.empty() && path != ".") text = path + ": ";
  text += message;
  bool shown = position.line != 0 && !(position.line == 1 && position.column == 1);
  if (shown) text += " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
  return text;
}

}  // namespace

ReadError::ReadError(std::string message, std::string path, Position position)
    : std::runtime_error(render(message, path, position)),
      message_(std::move(message)),
      path_(std::move(path)),
      position_(position) {}

}  // namespace orvane::spec
