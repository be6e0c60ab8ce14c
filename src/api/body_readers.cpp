/*
 * Turns request bodies and the logs query string into the route records. Each body reader goes
 * through read_body, which hands the text to the JSON record reader and turns its two failure
 * kinds into a BodyRejection. The describe overloads name each record's required fields and let
 * other keys pass. The query reader and the content-type check work on raw text alone.
 */
#include "body_readers.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <charconv>

#include "json_record.h"
#include "url_text.h"
#include "orvane/core/utf8.h"

namespace orvane::api {
namespace {

// Text that is not JSON at all gives 400, and JSON that does not fit the record gives 422; the
// reader's own text follows the prefix either way.
template <class R>
R read_body(std::string_view body) {
  try {
    return read_json_record<R>(body);
  } catch (const JsonSyntaxError& e) {
    throw BodyRejection(400, "Failed to parse the request body as JSON: " + e.text());
  } catch (const JsonShapeError& e) {
    throw BodyRejection(422, "Failed to read the JSON body into the expected record: " + e.text());
  }
}

}  // namespace

// Both credentials must be present; any other key in the object is skipped rather than refused.
const spec::RecordDescription<TokenRequest>& describe(std::type_identity<TokenRequest>) {
  static constexpr spec::Field<TokenRequest> kFields[] = {
      spec::field<&TokenRequest::api_key>("api_key", spec::kRequired),
      spec::field<&TokenRequest::api_secret>("api_secret", spec::kRequired)};
  static constexpr spec::RecordDescription<TokenRequest> kRecord{"struct TokenRequest", kFields,
                                                                 spec::OtherKeys::Ignore};
  return kRecord;
}

const spec::RecordDescription<CreateDeploymentRequest>& describe(std::type_identity<CreateDeploymentRequest>) {
  static constexpr spec::Field<CreateDeploymentRequest> kFields[] = {
      spec::field<&CreateDeploymentRequest::spec>("spec", spec::kRequired)};
  static constexpr spec::RecordDescription<CreateDeploymentRequest> kRecord{"struct CreateDeploymentRequest", kFields,
                                                                            spec::OtherKeys::Ignore};
  return kRecord;
}

const spec::RecordDescription<ScaleRequest>& describe(std::type_identity<ScaleRequest>) {
  static constexpr spec::Field<ScaleRequest> kFields[] = {
      spec::field<&ScaleRequest::replicas>("replicas", spec::kRequired)};
  static constexpr spec::RecordDescription<ScaleRequest> kRecord{"struct ScaleRequest", kFields,
                                                                 spec::OtherKeys::Ignore};
  return kRecord;
}

TokenRequest read_token_request(std::string_view body) { return read_body<TokenRequest>(body); }

CreateDeploymentRequest read_create_deployment_request(std::string_view body) {
  return read_body<CreateDeploymentRequest>(body);
}

ScaleRequest read_scale_request(std::string_view body) { return read_body<ScaleRequest>(body); }

// Pairs are read left to right, and an empty pair such as the one in "a&&b" is skipped. A name
// without "=" gets an empty value, which every known field except instance then refuses. Fields
// not given keep their defaults: 100 lines, no follow, no instance.
LogsQuery read_logs_query(std::string_view query) {
  const auto refuse = [](const std::string& problem) {
    return BodyRejection(400, "Failed to read the query string: " + problem);
  };
  LogsQuery result;
  // One flag per entry of kNames, in the same order, so a second "lines" is refused even when both
  // values are equal.
  bool seen[3] = {false, false, false};
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = percent_decode(pair.substr(0, eq), true);
    const std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);

    static constexpr std::string_view kNames[] = {"lines", "follow", "instance"};
    std::size_t index = 0;
    while (index < 3 && kNames[index] != name) ++index;
    if (index == 3) continue;
    if (seen[index]) throw refuse("duplicate field `" + name + "`");
    seen[index] = true;

    // "lines=%2B20" decodes to "+20" and gives 20. "lines=4294967296" overflows u32, so from_chars
    // reports an error. "lines=12x" stops before the x, so end falls short and the value is
    // refused.
    if (index == 0) {
      // A leading plus sign is allowed; it arrives as "%2B" since a bare "+" is a blank.
      const std::string_view digits = value.starts_with('+') ? std::string_view(value).substr(1) : value;
      std::uint32_t lines = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), lines);
      if (digits.empty() || digits.front() == '-' || ec != std::errc() || end != digits.data() + digits.size()) {
        throw refuse("invalid value `" + value + "` for `lines`, expected u32");
      }
      result.lines = lines;
    } else if (index == 1) {
      if (value != "true" && value != "false") {
        throw refuse("invalid value `" + value + "` for `follow`, expected `true` or `false`");
      }
      result.follow = value == "true";
    } else {
      if (!core::is_utf8(value)) throw refuse("`instance` is not valid UTF-8");
      result.instance = value;
    }
  }
  return result;
}

// Parameters after ";" are cut off and the rest is trimmed and lowercased, so
// "Application/Problem+JSON; charset=utf-8" matches. The size check refuses "application/+json",
// whose subtype is only the suffix.
bool has_json_content_type(const Headers& headers) {
  const std::string* value = headers.find("content-type");
  if (value == nullptr) return false;
  std::string essence = value->substr(0, value->find(';'));
  boost::algorithm::trim(essence);
  boost::algorithm::to_lower(essence);
  constexpr std::string_view kType = "application/";
  if (!std::string_view(essence).starts_with(kType)) return false;
  const std::string_view subtype = std::string_view(essence).substr(kType.size());
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

}  // namespace orvane::api
