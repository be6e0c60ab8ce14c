#pragma once
// Help and usage text for the command tree. CLI11 renders neither the value names in angle
// brackets nor the short/long help split, so the text is ours.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace orvane::cli {

// What the help and the usage errors show of an argument beyond CLI11's own record.
struct ArgHelp {
  std::string value_name;  // empty for a switch
  std::optional<std::string> default_text;
  std::vector<std::pair<std::string, std::string>> possible;  // value word, its help
  std::string env;
  bool repeatable = false;  // a list, or a counted switch
};

struct HelpTree {
  std::string program;  // the file name the process was started as
  std::unique_ptr<CLI::App> root;
  std::map<const CLI::App*, std::string> long_about;
  std::map<const CLI::Option*, ArgHelp> args;
};

std::string usage_line(const HelpTree& tree, const CLI::App* app);
// How usage errors name an argument: "<SPEC_PATH>", "--format <FORMAT>", "--dry-run".
std::string argument_label(const HelpTree& tree, const CLI::Option* opt);
// `long_form` shows the long about text and the possible values' help (--help, `help`).
std::string render_help(const HelpTree& tree, const CLI::App* app, bool long_form);

}  // namespace orvane::cli
