#pragma once
// The first document of a YAML text as a Document, from libyaml's event stream: each scalar's
// text as written with its style and tag, anchors resolved to the nodes they name, and a terminal
// error node where the parser failed, so that reading meets failures in document order.

#include <string_view>

#include "orvane/spec/node.h"

namespace orvane::spec {

struct YamlDocument {
  Document document;
  // Another document follows the first (even an empty or malformed one).
  bool more_documents = false;
};

// A text without any document gives one empty plain scalar at the end of the text.
YamlDocument parse_yaml(std::string_view text);

}  // namespace orvane::spec
