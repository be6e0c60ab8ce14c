#pragma once
// The free-form value of an init step's parameter, keeping the kind it was written as: a port
// written 8080 is the unsigned integer 8080, written "8080" the text 8080.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace orvane::spec {

struct ParamValue {
  using List = std::vector<ParamValue>;
  // Keys in ascending byte order of their UTF-8 text, whatever order they were written in.
  using Map = std::map<std::string, ParamValue>;
  // Numbers: every whole number from 0 up is unsigned, only negative whole numbers are signed,
  // and a number written with a fraction or exponent stays a (finite) double even when whole.
  using Variant = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, List, Map>;

  Variant value;  // std::monostate is null

  bool is_null() const { return std::holds_alternative<std::monostate>(value); }
  bool operator==(const ParamValue&) const = default;
};

}  // namespace orvane::spec
