/*
 * Renders a deployment specification as indented text. The header gives the deployment name,
 * version and number of services. For each service it lists the image, type and scale, and only
 * when they are present its resources, endpoints and dependencies. The text is only built and
 * returned; callers print it.
 */
#include "deployment_plan.h"

#include <fmt/format.h>

#include <charconv>

namespace orvane::cli {
namespace {

namespace spec = orvane::spec;

// Shortest text that reads back as the same number, never with an exponent: 0.5, 2, 0.25.
std::string plain_number(double value) {
  // Room for any double in fixed form, which runs past 300 characters near the ends of the range,
  // such as 1e308.
  char buf[400];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // result.ptr marks the end of what to_chars wrote; with no precision given, fixed gives the
  // shortest form that reads back as the same value.
  return std::string(buf, result.ptr);
}

std::string scale_line(const spec::ScaleSpec& scale) {
  if (const auto* adaptive = std::get_if<spec::ScaleSpec::Adaptive>(&scale.variant)) {
    return fmt::format("    Scale: adaptive ({}-{} replicas)\n", adaptive->min, adaptive->max);
  }
  if (const auto* fixed = std::get_if<spec::ScaleSpec::Fixed>(&scale.variant)) {
    return fmt::format("    Scale: fixed ({} replicas)\n", fixed->replicas);
  }
  // Any variant other than adaptive or fixed prints as manual.
  return "    Scale: manual\n";
}

}  // namespace

std::string deployment_plan(const spec::DeploymentSpec& deployment) {
  std::string out = fmt::format("\n=== Deployment Plan ===\nDeployment: {}\nVersion: {}\nServices: {}\n\n",
                                deployment.deployment, deployment.version, deployment.services.size());
  for (const auto& [name, service] : deployment.services) {
    out += fmt::format("  Service: {}\n    Image: {}\n    Type: {}\n", name, service.image.name,
                       spec::display_name(service.rtype));
    out += scale_line(service.scale);
    const spec::ResourcesSpec& limits = service.resources;
    // The line appears only when cpu or memory is set; for example, cpu 0.5 alone gives "
    // Resources: cpu=0.5".
    if (limits.cpu || limits.memory) {
      out += "    Resources:";
      if (limits.cpu) out += " cpu=" + plain_number(*limits.cpu);
      if (limits.memory) out += " memory=" + *limits.memory;
      out += "\n";
    }
    // Endpoints and dependencies print one row each under their heading, and the heading is
    // omitted when the list is empty.
    if (!service.endpoints.empty()) {
      out += "    Endpoints:\n";
      for (const spec::EndpointSpec& e : service.endpoints) {
        out += fmt::format("      - {} ({}:{}, {})\n", e.name, spec::display_name(e.protocol), e.port,
                           spec::display_name(e.expose));
      }
    }
    if (!service.depends.empty()) {
      out += "    Dependencies:\n";
      for (const spec::DependsSpec& d : service.depends) {
        out += fmt::format("      - {} ({})\n", d.service, spec::display_name(d.condition));
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace orvane::cli
