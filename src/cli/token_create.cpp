/*
 * Creates a signed token for a subject and a comma-separated list of roles. The secret comes from
 * the flag, then the environment variable, then the built-in default with a warning unless quiet.
 * Hours become seconds of validity, and the token is printed alone when quiet, or otherwise with a
 * summary and a curl example.
 */
#include <iostream>

#include "command_error.h"
#include "commands.h"
#include "environment.h"
#include "orvane/api/config.h"
#include "orvane/api/jwt.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"

namespace orvane::cli {
namespace {

// Splits on commas, trimming each piece and dropping empty ones: " admin, ,reader," gives admin
// and reader, and an empty text gives no roles. The <= visits the piece after a trailing comma,
// which is empty and dropped.
std::vector<std::string> role_list(const std::string& text) {
  std::vector<std::string> roles;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string role(core::trim_white_space(std::string_view(text).substr(start, comma - start)));
    if (!role.empty()) roles.push_back(std::move(role));
    start = comma + 1;
  }
  return roles;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

std::string choose_secret(const TokenCreate& args) {
  if (args.secret) return *args.secret;
  if (std::optional<std::string> env = utf8_environment(kJwtSecretVariable)) return *env;
  if (!args.quiet) {
    orvane::observability::warn(kLogTarget, "Using default secret - tokens will only work with default server config");
  }
  return std::string(api::kDefaultJwtSecret);
}

}  // namespace

void cmd_token_create(const TokenCreate& args) {
  const std::string secret = choose_secret(args);
  const std::vector<std::string> roles = role_list(args.roles);
  std::string token;
  try {
    std::uint64_t validity = 0;
    // Hours times 3600 must fit in 64 bits: 24 hours gives 86400 seconds, while more than about
    // 5.1e15 hours throws.
    if (__builtin_mul_overflow(args.hours, std::uint64_t{3600}, &validity)) {
      throw std::overflow_error("a validity of " + std::to_string(args.hours) +
                                " hours does not fit in 64 bits of seconds");
    }
    token = api::create_token(api::Claims::make(args.subject, roles, validity), secret);
  } catch (...) {
    fail_with_context("Failed to create token");
  }

  if (args.quiet) {
    std::cout << token << "\n" << std::flush;
    return;
  }
  std::cout << "Token created successfully!\n\n"
            << "Subject: " << args.subject << "\n"
            << "Roles: " << join(roles, ", ") << "\n"
            << "Expires in: " << args.hours << " hours\n\n"
            << "Token:\n"
            << token << "\n\n"
            << "Usage:\n"
            << "  curl -H 'Authorization: Bearer " << token << "' http://localhost:8080/api/v1/deployments\n"
            << std::flush;
}

}  // namespace orvane::cli
