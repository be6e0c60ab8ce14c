/*
 * Renders help and usage text from a CLI11 command tree. It combines what CLI11 stores (names,
 * descriptions, requirements) with the per-option facts in HelpTree: value names, defaults,
 * environment variables and possible values, plus a long description per command. render_help
 * writes the description, then the usage line, then Commands, Arguments and Options sections, each
 * aligned to its widest label. CLI11's own help, help-all and version options are skipped while
 * listing, and fixed rows for help and version are appended to Options.
 */
#include "help_text.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace orvane::cli {
namespace {

bool is_builtin(const CLI::App* app, const CLI::Option* opt) {
  return opt == app->get_help_ptr() || opt == app->get_help_all_ptr() || opt == app->get_version_ptr();
}

std::string command_path(const HelpTree& tree, const CLI::App* app) {
  std::string path;
  // Walks up to the root, prepending each name, and uses tree.program in place of the root's name;
  // a "list" under "node" gives the program name followed by " node list".
  for (const CLI::App* a = app; a->get_parent() != nullptr; a = a->get_parent()) path = " " + a->get_name() + path;
  return tree.program + path;
}

std::vector<CLI::App*> subcommands(const CLI::App* app) {
  // The filtering overload used here returns mutable pointers and needs a non-const App; the
  // always-true filter keeps every subcommand.
  return const_cast<CLI::App*>(app)->get_subcommands([](CLI::App*) { return true; });
}

// Required gives <name>, more than one value gives [name]..., anything else gives [name]; the
// value name comes from HelpTree, falling back to CLI11's name.
std::string positional_label(const HelpTree& tree, const CLI::Option* opt) {
  const auto info = tree.args.find(opt);
  const std::string name = info != tree.args.end() ? info->second.value_name : opt->get_name();
  if (opt->get_required()) return "<" + name + ">";
  if (opt->get_items_expected_max() > 1) return "[" + name + "]...";
  return "[" + name + "]";
}

std::string option_label(const HelpTree& tree, const CLI::Option* opt) {
  std::string label;
  for (const std::string& s : opt->get_snames()) label += (label.empty() ? "-" : ", -") + s;
  for (const std::string& l : opt->get_lnames()) label += (label.empty() ? "--" : ", --") + l;
  // Four blanks are the width of "-v, ", so a long-only "--name" lines up with the long names of
  // options that have a short one.
  if (opt->get_snames().empty()) label = "    " + label;  // keeps long names in one column
  const auto info = tree.args.find(opt);
  if (info != tree.args.end() && !info->second.value_name.empty()) label += " <" + info->second.value_name + ">";
  return label;
}

std::string annotations(const HelpTree& tree, const CLI::Option* opt, bool long_form) {
  const auto info = tree.args.find(opt);
  if (info == tree.args.end()) return {};
  std::string text;
  if (info->second.default_text) text += " [default: " + *info->second.default_text + "]";
  if (!info->second.env.empty()) text += " [env: " + info->second.env + "]";
  // Short help lists possible values inline; long help gives each one its own row in render_help
  // instead.
  if (!info->second.possible.empty() && !long_form) {
    text += " [possible values: ";
    for (std::size_t i = 0; i < info->second.possible.size(); ++i) {
      text += (i ? ", " : "") + info->second.possible[i].first;
    }
    text += "]";
  }
  return text;
}

void section(std::string& out, const std::string& title, const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  out += "\n" + title + ":\n";
  for (const auto& [label, text] : rows) {
    out += "  " + label;
    // Pads to the widest label plus two blanks; for example, labels "run" and "status" give width
    // 6, so "run" is followed by 5 blanks.
    if (!text.empty()) out += std::string(width - label.size() + 2, ' ') + text;
    out += "\n";
  }
}

}  // namespace

std::string argument_label(const HelpTree& tree, const CLI::Option* opt) {
  const auto info = tree.args.find(opt);
  const std::string value_name = info != tree.args.end() ? info->second.value_name : std::string();
  // Positionals show only their value name in angle brackets; options show CLI11's name, followed
  // by the value name when there is one.
  if (opt->get_positional()) return "<" + value_name + ">";
  return opt->get_name() + (value_name.empty() ? "" : " <" + value_name + ">");
}

std::string usage_line(const HelpTree& tree, const CLI::App* app) {
  std::string line = command_path(tree, app);
  bool has_options = false;
  std::string positionals;
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_positional()) {
      positionals += " " + positional_label(tree, opt);
    } else {
      has_options = true;
    }
  }
  if (has_options) line += " [OPTIONS]";
  line += positionals;
  // <COMMAND> when a subcommand is required, [COMMAND] when it is optional.
  if (!subcommands(app).empty()) line += app->get_require_subcommand_min() > 0 ? " <COMMAND>" : " [COMMAND]";
  return line;
}

std::string render_help(const HelpTree& tree, const CLI::App* app, bool long_form) {
  const auto long_about = tree.long_about.find(app);
  // The long description is used only when long help is asked for and the command has a non-empty
  // one.
  const bool use_long = long_form && long_about != tree.long_about.end() && !long_about->second.empty();
  std::string out = use_long ? long_about->second : app->get_description();
  out += "\n\nUsage: " + usage_line(tree, app) + "\n";

  std::vector<std::pair<std::string, std::string>> commands;
  for (const CLI::App* sub : subcommands(app)) commands.emplace_back(sub->get_name(), sub->get_description());
  section(out, "Commands", commands);

  std::vector<std::pair<std::string, std::string>> positionals;
  std::vector<std::pair<std::string, std::string>> options;
  for (const CLI::Option* opt : app->get_options()) {
    if (is_builtin(app, opt)) continue;
    auto& rows = opt->get_positional() ? positionals : options;
    rows.emplace_back(opt->get_positional() ? positional_label(tree, opt) : option_label(tree, opt),
                      opt->get_description() + annotations(tree, opt, long_form));
    const auto info = tree.args.find(opt);
    if (long_form && info != tree.args.end()) {
      // Long help adds an indented row per possible value with its own help text, under the option
      // it belongs to.
      for (const auto& [word, help] : info->second.possible) rows.emplace_back("    " + word, help);
    }
  }
  // The help row always comes last, and its wording points to the other form of help.
  options.emplace_back("-h, --help", long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')");
  if (app->get_version_ptr() != nullptr) options.emplace_back("-V, --version", "Print version");
  section(out, "Arguments", positionals);
  section(out, "Options", options);
  return out;
}

}  // namespace orvane::cli
