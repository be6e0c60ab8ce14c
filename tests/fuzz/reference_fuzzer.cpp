// Image references: a reference that parses must parse again from its whole text into the
// same reference, and the registry credentials are looked up under the registry it names.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/registry/auth_resolver.h"
#include "orvane/registry/reference.h"

namespace {

using namespace orvane::registry;

[[noreturn]] void finding(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- reference ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)registry_of_image(text);
  const std::optional<Reference> reference = parse_reference(text);
  if (!reference) return 0;
  if (reference->registry.empty() || reference->repository.empty() || (!reference->tag && !reference->digest)) {
    finding("parsed with a part missing", text);
  }
  const std::string whole = reference->whole();
  const std::optional<Reference> again = parse_reference(whole);
  if (!again || again->registry != reference->registry || again->repository != reference->repository ||
      again->tag != reference->tag || again->digest != reference->digest) {
    finding(("its whole text " + whole + " parses otherwise").c_str(), text);
  }
  if (registry_of_image(whole) != reference->registry) {
    finding(("its whole text " + whole + " belongs to another registry").c_str(), text);
  }
  return 0;
}
