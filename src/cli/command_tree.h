#pragma once
// The command tree: every command word and argument of orvane, each declared once for parsing,
// help and usage errors, and bound to the field of the parsed record that it sets.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "command_line.h"
#include "help_text.h"

namespace orvane::cli {

// A usage error in our words: the command whose usage line goes with it, and what was wrong.
// The value checks throw it from inside CLI11's parse, which lets it pass.
struct UsageError {
  const CLI::App* at;
  std::string message;
};

// A word of the command line as messages quote it; bytes that are not UTF-8 show as U+FFFD.
std::string quoted_word(std::string_view word);

// What each command word yields once parsing ended there.
using Selection = std::map<const CLI::App*, std::function<Commands()>>;

// Builds the tree under tree.root. Parsing fills *cli with the root options and the record of
// the command word that `selection` hands out; defaults are in place before parsing.
void build_tree(HelpTree& tree, const std::shared_ptr<Cli>& cli, Selection& selection);

}  // namespace orvane::cli
