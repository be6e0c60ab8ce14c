/*
 * Prints fixed help text about the token system: the roles and their permissions, the token
 * format, the default expiry, and the environment variables for the signing secret and the bearer
 * token. Nothing is read or checked.
 */
#include <iostream>

#include "commands.h"

namespace orvane::cli {

void cmd_token_info() {
  std::cout << "Orvane Token System\n"
               "===================\n"
               "\n"
               "Available Roles:\n"
               "  admin    - Full access to all operations\n"
               "  operator - Can scale services, view logs, manage deployments\n"
               "  deployer - Can create and update deployments\n"
               "  reader   - Read-only access to deployments and services\n"
               "\n"
               "Token Format: JWT (HS256)\n"
               "Default Expiry: 24 hours\n"
               "\n"
               "Environment Variables:\n"
               "  ORVANE_JWT_SECRET - JWT signing secret (required for production)\n"
               "  ORVANE_TOKEN      - Bearer token for API requests\n"
            << std::flush;
}

}  // namespace orvane::cli
