/*
 * Decodes a JWT without checking its signature. The token must split on dots into exactly three
 * parts, and the header and claims parts are base64-decoded and parsed as JSON. With the JSON flag
 * everything is printed as one object that holds the raw signature. Otherwise the header and
 * claims are printed as two blocks, followed by the expiry status when exp is an unsigned number.
 */
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "command_error.h"
#include "commands.h"
#include "orvane/api/jwt.h"
#include "orvane/core/base64.h"
#include "orvane/spec/json_reader.h"

namespace orvane::cli {
namespace {

// Tries unpadded base64url, then base64url with its padding restored, then padded standard base64,
// and fails only when all three reject the text.
std::string decode_base64(const std::string& segment) {
  try {
    return core::base64url_decode(segment);
  } catch (const std::invalid_argument&) {
  }
  std::string padded = segment;
  // A length of 2 or 3 modulo 4 lacks two or one '=' respectively; a length of 1 modulo 4 gets
  // none and is rejected by the padded decoder.
  if (segment.size() % 4 == 2) padded += "==";
  if (segment.size() % 4 == 3) padded += "=";
  try {
    return core::base64url_decode_padded(padded);
  } catch (const std::invalid_argument&) {
  }
  try {
    return core::base64_decode_padded(segment);
  } catch (const std::invalid_argument&) {
    fail_with_context("Failed to decode base64");
  }
}

void print_json(const nlohmann::json& value) {
  // Indent of 2, no ASCII escaping, and invalid UTF-8 replaced by U+FFFD rather than thrown on.
  std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// One dot-separated part of a token as the JSON value it encodes, its members sorted by name.
nlohmann::json decode_jwt_segment(const std::string& segment) {
  const std::string bytes = decode_base64(segment);
  try {
    return nlohmann::json(spec::read_json_value(bytes));
  } catch (const spec::ReadError&) {
    fail_with_context("Failed to parse JSON");
  }
}

}  // namespace

void cmd_token_decode(const TokenDecode& args) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = args.token.find('.', start);
    // When no dot is left, dot - start is huge and substr takes the rest. "a.b.c" gives three
    // parts, "a.b" gives two and "a..b.c" gives four.
    parts.push_back(args.token.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) {
    throw CommandError(CommandError::Kind::Failed, "Invalid JWT format: expected 3 parts separated by dots");
  }
  nlohmann::json header;
  nlohmann::json payload;
  try {
    header = decode_jwt_segment(parts[0]);
  } catch (...) {
    fail_with_context("Failed to decode token header");
  }
  try {
    payload = decode_jwt_segment(parts[1]);
  } catch (...) {
    fail_with_context("Failed to decode token payload");
  }

  if (args.json) {
    // nlohmann::json keeps object members sorted by name.
    print_json({{"claims", payload}, {"header", header}, {"signature", parts[2]}});
    std::cout << std::flush;
    return;
  }
  std::cout << "Token Header:\n";
  print_json(header);
  std::cout << "\nToken Claims:\n";
  print_json(payload);
  // The reader keeps every whole number from 0 up as unsigned, so 2^63 and above stay whole.
  if (payload.is_object() && payload.contains("exp") && payload["exp"].is_number_unsigned()) {
    const std::uint64_t exp = payload["exp"].get<std::uint64_t>();
    const std::uint64_t now = api::unix_now();
    // An exp equal to now counts as not expired and prints 0h 0m; 5430 seconds left prints 1h 30m.
    if (exp < now) {
      std::cout << "\n[!] Token is EXPIRED\n";
    } else {
      const std::uint64_t remaining = exp - now;
      std::cout << "\n[OK] Token expires in " << remaining / 3600 << "h " << (remaining % 3600) / 60 << "m\n";
    }
  }
  std::cout << std::flush;
}

}  // namespace orvane::cli
