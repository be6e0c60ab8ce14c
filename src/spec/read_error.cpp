#include "orvane/spec/read_error.h"

namespace orvane::spec {
namespace {

std::string position_text(Position position) {
  return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

std::string render(const std::string& message, const std::string& path, Position position, ReadError::Form form) {
  if (form == ReadError::Form::Json) return message + position_text(position);
  std::string text;
  if (!path.empty() && path != ".") text = path + ": ";
  text += message;
  bool shown = position.line != 0 && !(position.line == 1 && position.column == 1);
  if (shown) text += position_text(position);
  return text;
}

}  // namespace

ReadError::ReadError(std::string message, std::string path, Position position, Form form)
    : std::runtime_error(render(message, path, position, form)),
      text_(render(message, path, position, form)),
      message_(std::move(message)),
      path_(std::move(path)),
      position_(position),
      form_(form) {}

}  // namespace orvane::spec
