/*
 * Reads distribution-protocol manifest bodies from JSON into Descriptor values:
 * parse_image_manifest takes one config descriptor and a layer list, and parse_index takes the
 * entries of "manifests". Each strict path goes through parse, then descriptor and descriptors,
 * and any malformed shape becomes a RegistryError of kind Distribution whose text starts "invalid
 * manifest:". body_media_type and manifest_kind never throw: they only sniff or classify a media
 * type, so a caller can choose which parser to call.
 */
#include "manifest.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "orvane/registry/registry_error.h"
#include "orvane/spec/json_reader.h"

namespace orvane::registry {
namespace {

using json = nlohmann::ordered_json;

[[noreturn]] void invalid(std::string_view why) {
  throw RegistryError(RegistryError::Kind::Distribution, "invalid manifest: " + std::string(why));
}

json parse(std::string_view body) {
  json document;
  try {
    document = spec::read_json_value(body);
  } catch (const spec::ReadError&) {
    // The RegistryError is thrown with the ReadError nested inside it, so a caller can still reach
    // the JSON failure through std::rethrow_if_nested.
    std::throw_with_nested(RegistryError(RegistryError::Kind::Distribution, "invalid manifest: not a JSON object"));
  }
  if (!document.is_object()) invalid("not a JSON object");
  return document;
}

std::string text_of(const json& object, const char* key, bool required) {
  const auto found = object.find(key);
  // A JSON null counts the same as an absent key, so an optional field written as null yields the
  // empty text.
  if (found == object.end() || found->is_null()) {
    if (required) invalid(std::string("missing \"") + key + "\"");
    return {};
  }
  if (!found->is_string()) invalid(std::string("\"") + key + "\" is not a string");
  return found->get<std::string>();
}

Descriptor descriptor(const json& object) {
  if (!object.is_object()) invalid("a descriptor is not an object");
  Descriptor d;
  d.media_type = text_of(object, "mediaType", false);
  d.digest = text_of(object, "digest", true);
  // An absent size leaves the default 0, while a negative or fractional value is rejected.
  if (const auto size = object.find("size"); size != object.end()) {
    if (!size->is_number_unsigned()) invalid("\"size\" is not a whole number");
    d.size = size->get<std::uint64_t>();
  }
  // A platform that is not an object, or an os or architecture that is not a string, is skipped
  // rather than rejected, which leaves those optionals empty.
  if (const auto platform = object.find("platform"); platform != object.end() && platform->is_object()) {
    if (const auto os = platform->find("os"); os != platform->end() && os->is_string()) d.os = os->get<std::string>();
    if (const auto arch = platform->find("architecture"); arch != platform->end() && arch->is_string()) {
      d.architecture = arch->get<std::string>();
    }
  }
  return d;
}

std::vector<Descriptor> descriptors(const json& document, const char* key) {
  const auto found = document.find(key);
  // An absent or null list gives an empty vector, so an image with no "layers" key parses with no
  // layers.
  if (found == document.end() || found->is_null()) return {};
  if (!found->is_array()) invalid(std::string("\"") + key + "\" is not an array");
  std::vector<Descriptor> list;
  list.reserve(found->size());
  for (const json& item : *found) list.push_back(descriptor(item));
  return list;
}

}  // namespace

std::optional<ManifestKind> manifest_kind(std::string_view media_type) {
  // Parameters are cut off before comparing: "application/vnd.oci.image.index.v1+json ;
  // charset=utf-8" becomes the bare index type once the trailing spaces are trimmed. Leading
  // spaces are not trimmed.
  media_type = media_type.substr(0, media_type.find(';'));
  while (!media_type.empty() && media_type.back() == ' ') media_type.remove_suffix(1);
  if (media_type == kDockerManifest || media_type == kOciManifest) return ManifestKind::Image;
  if (media_type == kDockerManifestList || media_type == kOciIndex) return ManifestKind::Index;
  return std::nullopt;
}

std::string body_media_type(std::string_view body) {
  json document;
  try {
    document = spec::read_json_value(body);
  } catch (const spec::ReadError&) {
    return {};
  }
  if (!document.is_object()) return {};
  const auto found = document.find("mediaType");
  return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ImageManifest parse_image_manifest(std::string_view body) {
  const json document = parse(body);
  ImageManifest manifest;
  const auto config = document.find("config");
  // A config that is present but null or not an object is rejected by descriptor with "a
  // descriptor is not an object".
  if (config == document.end()) invalid("missing \"config\"");
  manifest.config = descriptor(*config);
  manifest.layers = descriptors(document, "layers");
  return manifest;
}

std::vector<Descriptor> parse_index(std::string_view body) { return descriptors(parse(body), "manifests"); }

}  // namespace orvane::registry
