#include "body_readers.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <charconv>
#include <limits>
#include <stdexcept>

#include "json_reader.h"
#include "url_text.h"
#include "utf8.h"

namespace orvane::api {
namespace {
constexpr auto kU32Max = std::numeric_limits<std::uint32_t>::max();
}  // namespace

TokenRequest read_token_request(std::string_view body) {
  static constexpr RecordField kFields[] = {{"api_key"}, {"api_secret"}};
  const JsonValue value = parse_json(body);
  const auto fields = read_record(value, "TokenRequest", kFields, true);
  TokenRequest request;
  request.api_key = read_string(*fields[0]);
  request.api_secret = read_string(*fields[1]);
  return request;
}

CreateDeploymentRequest read_create_deployment_request(std::string_view body) {
  static constexpr RecordField kFields[] = {{"spec"}};
  const JsonValue value = parse_json(body);
  const auto fields = read_record(value, "CreateDeploymentRequest", kFields, true);
  return {read_string(*fields[0])};
}

ScaleRequest read_scale_request(std::string_view body) {
  static constexpr RecordField kFields[] = {{"replicas"}};
  const JsonValue value = parse_json(body);
  const auto fields = read_record(value, "ScaleRequest", kFields, true);
  return {static_cast<std::uint32_t>(read_unsigned(*fields[0], kU32Max, "u32"))};
}

LogsQuery read_logs_query(std::string_view query) {
  LogsQuery result;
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
    if (seen[index]) throw std::invalid_argument("duplicate field `" + name + "`");
    seen[index] = true;

    if (index == 0) {
      // A leading plus sign is allowed; it arrives as "%2B" since a bare "+" is a blank.
      const std::string_view digits = value.starts_with('+') ? std::string_view(value).substr(1) : value;
      std::uint32_t lines = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), lines);
      if (digits.empty() || digits.front() == '-' || ec != std::errc() || end != digits.data() + digits.size()) {
        throw std::invalid_argument("invalid value `" + value + "` for `lines`, expected u32");
      }
      result.lines = lines;
    } else if (index == 1) {
      if (value != "true" && value != "false") {
        throw std::invalid_argument("invalid value `" + value + "` for `follow`, expected `true` or `false`");
      }
      result.follow = value == "true";
    } else {
      if (!is_utf8(value)) throw std::invalid_argument("`instance` is not valid UTF-8");
      result.instance = value;
    }
  }
  return result;
}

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
