#pragma once
// Writing JSON, indented for people (two spaces per level, one entry per line, ": " after each
// key) or compact for programs (no white space at all); "{}" and "[]" for empty collections, no
// final line feed. And the JSON form of the specification records. A writer serves one text on
// one thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/spec/value_writer.h"

namespace orvane::spec {

struct DeploymentSpec;
struct ServiceSpec;

enum class JsonLayout : std::uint8_t { Indented, Compact };

class JsonWriter final : public ValueWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Indented) : compact_(layout == JsonLayout::Compact) {}

  void begin_mapping() override;
  void end_mapping() override;
  void begin_sequence() override;
  void end_sequence() override;
  void key(std::string_view name) override;

  void null() override;
  void boolean(bool value) override;
  void unsigned_integer(std::uint64_t value) override;
  void signed_integer(std::int64_t value) override;
  // The shortest form that reads back the same (2.0, 0.00001, 1e16); infinities and NaN as null.
  void floating(double value) override;
  // Escaped are the quote, the backslash and the bytes below 0x20; all else goes out unchanged.
  void string(std::string_view text) override;

  const std::string& text() const { return out_; }

 private:
  struct Level {
    bool mapping;
    std::size_t entries;
  };
  void begin_value();
  void begin_collection(char open, bool mapping);
  void end_collection(char close);
  void newline(std::size_t depth);
  void quote(std::string_view text);

  bool compact_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  std::string out_;
};

// The service as a JSON object at the writer's current place, keys in declaration order.
void serialize_json(const ServiceSpec& service, JsonWriter& writer);

// The whole deployment: `version`, `deployment`, `services`; a non-finite cpu is written null.
std::string to_json_pretty(const DeploymentSpec& spec);

}  // namespace orvane::spec
