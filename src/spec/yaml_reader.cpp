#include "orvane/spec/yaml_reader.h"

#include "spec_readers.h"
#include "yaml_document.h"

namespace orvane::spec {

DeploymentSpec read_deployment_yaml(std::string_view text) {
  YamlDocument parsed = parse_yaml(text);
  const Document& document = parsed.document;
  ReadContext context(document);
  DeploymentSpec spec;
  read_value(context, 0, spec);
  // Records complete before the faulty part still leave the syntax error to report.
  if (document.ends_in_error()) context.resolve(document.last());
  if (parsed.more_documents) {
    throw ReadError("deserializing from YAML containing more than one document is not supported", "", {});
  }
  return spec;
}

}  // namespace orvane::spec
