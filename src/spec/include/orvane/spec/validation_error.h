#pragma once
// The failure of validating a deployment: what is wrong, with the values its text needs, and
// where ("services.{name}.depends", or the empty path for the field rules). A plain value that
// the checks return; it derives from std::runtime_error so that it can be the cause of a SpecError.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace orvane::spec {

struct ValidationErrorKind {
  struct InvalidVersion {
    std::string found;
  };
  struct EmptyDeploymentName {};
  struct EmptyServiceName {};
  struct EmptyImageName {};
  struct InvalidPort {
    std::uint32_t port = 0;
  };
  struct InvalidCpu {
    double cpu = 0;
  };
  struct InvalidMemoryFormat {
    std::string value;
  };
  struct InvalidDuration {
    std::string value;
  };
  struct DuplicateEndpoint {
    std::string name;
  };
  struct UnknownInitAction {
    std::string action;
  };
  struct UnknownDependency {
    std::string service;
  };
  struct CircularDependency {
    std::string service;
    std::string depends_on;
  };
  struct InvalidScaleRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
  };
  struct EmptyScaleTargets {};
  struct InvalidEnvVar {
    std::string name;
  };
  struct InvalidCronSchedule {
    std::string schedule;
    std::string reason;
  };
  struct ScheduleOnlyForCron {};
  struct CronRequiresSchedule {};
  // The rendering of every failed field rule.
  struct Generic {
    std::string message;
  };
  struct InsufficientNodes {
    std::uint64_t required = 0;
    std::uint64_t available = 0;
    std::string message;
  };

  std::variant<InvalidVersion, EmptyDeploymentName, EmptyServiceName, EmptyImageName, InvalidPort, InvalidCpu,
               InvalidMemoryFormat, InvalidDuration, DuplicateEndpoint, UnknownInitAction, UnknownDependency,
               CircularDependency, InvalidScaleRange, EmptyScaleTargets, InvalidEnvVar, InvalidCronSchedule,
               ScheduleOnlyForCron, CronRequiresSchedule, Generic, InsufficientNodes>
      variant;
};

// The kind's fixed text with its values: "dependency references unknown service 'c'".
std::string to_string(const ValidationErrorKind& kind);
// "UnknownDependency { service: \"c\" }", a kind without fields by its name alone.
std::string debug_text(const ValidationErrorKind& kind);

class ValidationError : public std::runtime_error {
 public:
  // what(): "{kind's text} at {path}", or the kind's text alone for the empty path (the field
  // rules' failures, whose paths are in the text).
  ValidationError(ValidationErrorKind kind, std::string path);

  // what() in full: what() itself ends at a NUL byte, which outside text may hold.
  const std::string& text() const noexcept { return text_; }
  const ValidationErrorKind& kind() const noexcept { return kind_; }
  const std::string& path() const noexcept { return path_; }

 private:
  std::string text_;
  ValidationErrorKind kind_;
  std::string path_;
};

// "ValidationError { kind: UnknownDependency { service: \"c\" }, path: \"services.a.depends\" }".
std::string debug_text(const ValidationError& error);

}  // namespace orvane::spec
