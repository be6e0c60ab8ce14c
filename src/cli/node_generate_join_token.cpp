/*
 * Prints a join token built from the given API address, deployment, key and optional service,
 * along with those inputs and a ready-made `orvane join` command line that carries it.
 */
#include <iostream>

#include "commands.h"
#include "join_tokens.h"

namespace orvane::cli {

void cmd_node_generate_join_token(const NodeGenerateJoinToken& args) {
  // The token is computed before anything is printed, so an exception from encoding leaves no
  // partial heading on stdout.
  const std::string token = encode_join_token(args.api, args.deployment, args.key, args.service);
  std::cout << "Join Token Generated\n"
            << std::string(20, '=') << "\n\n"
            << "Deployment: " << args.deployment << "\n"
            << "API: " << args.api << "\n";
  if (args.service) std::cout << "Service: " << *args.service << "\n";
  std::cout << "\nToken:\n" << token << "\n\nUsage:\n  orvane join " << token << std::endl;
}

}  // namespace orvane::cli
