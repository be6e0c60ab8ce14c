#pragma once
// The field rules of a deployment: each looks at one value (version, deployment name, a service's
// schedule, image name, CPU, memory, endpoints and scaling range). Unlike the cross-service checks
// they do not stop at a failure: every rule is applied and every failure collected, in a tree that
// follows the records, then rendered as one text. Stateless; the specification is only read.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/spec/param_value.h"
#include "orvane/spec/records.h"

namespace orvane::spec {

// One failed rule: code names the rule ("invalid_memory_format"), message is for people and the
// only text rendered; params holds the value that failed ("value", and more for some rules).
struct FieldFailure {
  std::string code;
  std::string message;
  ParamValue::Map params;
  bool operator==(const FieldFailure&) const = default;
};

// The failures of one record, by key: a field's failures, a nested record's, or a list's by
// element index (only the elements that failed). Keys stand in the order they were first added.
class FieldFailures {
 public:
  struct Entry;

  // Defined below, once Entry is complete: Entry holds a FieldFailures, so the members that
  // touch the vector of entries cannot be made while Entry is still being defined.
  FieldFailures();
  FieldFailures(const FieldFailures&);
  FieldFailures(FieldFailures&&) noexcept;
  FieldFailures& operator=(const FieldFailures&);
  FieldFailures& operator=(FieldFailures&&) noexcept;
  ~FieldFailures();

  // Adding an empty record or element adds nothing.
  void add(std::string_view key, FieldFailure failure);
  void add_record(std::string_view key, FieldFailures record);
  void add_element(std::string_view key, std::size_t index, FieldFailures element);

  bool empty() const;
  const std::vector<std::pair<std::string, Entry>>& entries() const { return entries_; }

  // One line per failed field, "{path}: {messages joined by ", "}", the paths built from the keys
  // with "." and "[{index}]".
  std::string render() const;

 private:
  Entry& entry(std::string_view key);

  std::vector<std::pair<std::string, Entry>> entries_;
};

struct FieldFailures::Entry {
  using Fields = std::vector<FieldFailure>;
  using Elements = std::map<std::size_t, FieldFailures>;
  std::variant<Fields, FieldFailures, Elements> value;
};

inline FieldFailures::FieldFailures() = default;
inline FieldFailures::FieldFailures(const FieldFailures&) = default;
inline FieldFailures::FieldFailures(FieldFailures&&) noexcept = default;
inline FieldFailures& FieldFailures::operator=(const FieldFailures&) = default;
inline FieldFailures& FieldFailures::operator=(FieldFailures&&) noexcept = default;
inline FieldFailures::~FieldFailures() = default;
inline bool FieldFailures::empty() const { return entries_.empty(); }

// The single rules, each giving its one failure or nothing.
// 3 to 63 bytes, an ASCII letter or digit first, then ASCII letters, digits and "-".
std::optional<FieldFailure> validate_deployment_name(std::string_view name);
// A number from 1 up to the largest unsigned 64-bit one, an optional "+" and leading zeros
// allowed, then "Ki", "Mi", "Gi" or "Ti".
std::optional<FieldFailure> validate_memory_format(std::string_view memory);
// A cron expression (orvane/spec/cron.h); the message carries the parser's caret layout.
std::optional<FieldFailure> validate_cron_schedule(std::string_view schedule);

// Every rule of the record and of the records under it. A service is numbered by its position in
// the deployment's services; an endpoint by its position in the service's endpoints.
FieldFailures validate_fields(const DeploymentSpec& deployment);
FieldFailures validate_fields(const ServiceSpec& service);
FieldFailures validate_fields(const ImageSpec& image);
FieldFailures validate_fields(const ResourcesSpec& resources);
FieldFailures validate_fields(const EndpointSpec& endpoint);

}  // namespace orvane::spec
