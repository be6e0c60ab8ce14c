#pragma once
// Writing YAML in block style: one document without markers, the root mapping at column 0,
// mappings two columns deeper than their key, lists in their key's own column, "{}" and "[]" for
// empty collections, texts quoted only where a plain scalar would not read back as the same text.
// And the YAML form of the specification records. A writer serves one text on one thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/spec/value_writer.h"

namespace orvane::spec {

struct DeploymentSpec;
struct ServiceSpec;

class YamlWriter final : public ValueWriter {
 public:
  void begin_mapping() override;
  void end_mapping() override;
  void begin_sequence() override;
  void end_sequence() override;
  // A key over 128 bytes or holding a line feed is written as an explicit "? " key.
  void key(std::string_view name) override;

  void null() override;
  void boolean(bool value) override;
  void unsigned_integer(std::uint64_t value) override;
  void signed_integer(std::int64_t value) override;
  // The shortest form that reads back the same (2.0, 0.00001, 1e16); .inf, -.inf and .nan.
  void floating(double value) override;
  // Plain, single-quoted, double-quoted with escapes, or a literal block for several lines.
  void string(std::string_view text) override;

  // The document so far; once its root value is complete it ends with a line feed.
  const std::string& text() const { return out_; }

 private:
  struct Level {
    bool mapping;
    std::uint32_t column;  // of its keys or dashes
    bool inline_first;     // its first entry goes on the line of the "- " or ": " before it
    bool root;
    std::size_t entries;
  };
  void begin_value();
  void end_value();
  void begin_collection(bool mapping);
  void end_collection(std::string_view empty);
  void next_entry();
  void scalar(std::string_view text);
  void styled(std::string_view text, std::uint32_t column);

  // Where the next value goes: the document's start, after "key:", or after a "-" or an explicit
  // key's ":" (where a collection starts on the same line); column_ is that key's or dash's.
  enum class Slot : std::uint8_t { Root, Key, Indicator };

  std::vector<Level> levels_;
  Slot slot_ = Slot::Root;
  std::uint32_t column_ = 0;
  bool after_key_ = false;
  std::string out_;
};

// The service as a YAML mapping at the writer's current place, keys in declaration order.
void serialize_yaml(const ServiceSpec& service, YamlWriter& writer);

// The whole deployment as one document: `version`, `deployment`, `services`; ends with a line feed.
std::string to_yaml_string(const DeploymentSpec& spec);

}  // namespace orvane::spec
