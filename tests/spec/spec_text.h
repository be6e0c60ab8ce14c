#pragma once
// Small builders of specification texts for the tests, and the outcome of reading one.

#include <string>
#include <string_view>

#include "orvane/spec/read_error.h"
#include "orvane/spec/yaml_reader.h"

namespace orvane::spec::testing {

// A deployment with one service `web` whose image is nginx (line 5) and whose other keys are the
// given lines, each indented under the service: the first of them is line 6, column 5.
inline std::string service_text(std::string_view body) {
  std::string text = "version: v1\ndeployment: demo\nservices:\n  web:\n    image: {name: nginx}\n";
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    text += "    ";
    text += body.substr(start, end - start);
    text += '\n';
    start = end + 1;
  }
  return text;
}

inline ServiceSpec read_service(std::string_view body) {
  DeploymentSpec spec = read_deployment_yaml(service_text(body));
  return *spec.services.find("web");
}

// The rendered reading error of a text, or "read" when it reads.
inline std::string error_of(std::string_view text) {
  try {
    read_deployment_yaml(text);
  } catch (const ReadError& e) {
    return e.what();
  }
  return "read";
}

inline std::string service_error(std::string_view body) { return error_of(service_text(body)); }

}  // namespace orvane::spec::testing
