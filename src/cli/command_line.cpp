#include "command_line.h"

#include <CLI/CLI.hpp>

#include "command_tree.h"
#include "help_text.h"

namespace orvane::cli {

std::string_view display_name(RuntimeKind kind) { return kind == RuntimeKind::Mock ? "Mock" : "Oci"; }

namespace {

bool takes_value(const CLI::Option* opt) { return opt->get_items_expected_max() > 0; }

const CLI::App* find_subcommand(const CLI::App* app, std::string_view name) {
  for (const CLI::App* sub : const_cast<CLI::App*>(app)->get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// One word that CLI11 reads as options of `scope` ("--name", "--name=value" or a cluster of short
// names, "-vv", "-n5"), checked for what CLI11 would let pass or report without naming the
// option: a value given to a switch, and a value missing at the end of the line. Returns how many
// words the options use: 2 when the next word is a value, which CLI11 takes whatever it looks like.
std::size_t check_option_word(const HelpTree& tree, const CLI::App* scope, std::span<const char* const> args,
                              std::size_t i) {
  const std::string word = args[i];
  auto value_word = [&](const CLI::Option* opt) -> std::size_t {
    if (i + 1 < args.size()) return 2;
    throw UsageError{scope, "a value is required for '" + argument_label(tree, opt) + "' but none was supplied"};
  };
  auto refuse_value = [&](const CLI::Option* opt, std::string_view value) {
    throw UsageError{scope, "unexpected value " + quoted_word(value) + " for '" + argument_label(tree, opt) +
                                "': a switch takes no value"};
  };
  if (word.starts_with("--")) {
    const std::size_t eq = word.find('=');
    const CLI::Option* opt = scope->get_option_no_throw(word.substr(0, eq));
    if (opt == nullptr) return 1;  // unknown: CLI11 reports it
    if (takes_value(opt)) return eq == std::string::npos ? value_word(opt) : 1;
    if (eq != std::string::npos) refuse_value(opt, std::string_view(word).substr(eq + 1));
    return 1;
  }
  for (std::size_t k = 1; k < word.size(); ++k) {
    const CLI::Option* opt = scope->get_option_no_throw(std::string{'-', word[k]});
    if (opt == nullptr) return 1;
    if (takes_value(opt)) return k + 1 == word.size() ? value_word(opt) : 1;  // else the rest is its value
    if (k + 1 < word.size() && word[k + 1] == '=') refuse_value(opt, std::string_view(word).substr(k + 2));
  }
  return 1;
}

// Walks the words as CLI11 will, command word by command word, until "--".
void check_option_words(const HelpTree& tree, std::span<const char* const> args) {
  const CLI::App* scope = tree.root.get();
  for (std::size_t i = 1; i < args.size();) {
    const std::string_view word = args[i];
    if (word == "--") return;
    if (word.size() > 1 && word[0] == '-') {
      i += check_option_word(tree, scope, args, i);
      continue;
    }
    if (const CLI::App* sub = find_subcommand(scope, word)) scope = sub;
    ++i;
  }
}

// The command words the parser entered, the root first.
std::vector<const CLI::App*> command_path(const CLI::App* root) {
  std::vector<const CLI::App*> path{root};
  while (!path.back()->get_subcommands().empty()) path.push_back(path.back()->get_subcommands().front());
  return path;
}

// CLI11 keeps the last of repeated single options; a second occurrence is a mistake here.
void refuse_repeats(const HelpTree& tree) {
  for (const CLI::App* app : command_path(tree.root.get())) {
    for (const CLI::Option* opt : app->get_options()) {
      const auto info = tree.args.find(opt);
      if (info != tree.args.end() && !info->second.repeatable && opt->count() > 1) {
        throw UsageError{app, "the argument '" + argument_label(tree, opt) + "' cannot be used multiple times"};
      }
    }
  }
}

// CLI11's own errors, told from what the parser holds rather than from CLI11's texts.
UsageError reword(const HelpTree& tree, const CLI::ParseError& error) {
  const CLI::App* root = tree.root.get();
  const std::vector<const CLI::App*> path = command_path(root);
  const CLI::App* at = path.back();
  if (at->get_require_subcommand_min() > 0 && at->get_subcommands().empty()) {
    std::vector<std::string> rest = at->remaining();
    std::erase(rest, "--");  // after it, a command word is no command word
    if (rest.empty()) return {at, "a subcommand is required but one was not provided"};
    if (!rest.front().starts_with('-')) return {at, "the subcommand " + quoted_word(rest.front()) + " wasn't recognized"};
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    std::string missing;
    std::size_t count = 0;
    for (const CLI::App* app : path) {
      for (const CLI::Option* opt : app->get_options()) {
        if (!opt->get_required() || opt->count() > 0) continue;
        missing += (count++ == 0 ? "" : ", ") + argument_label(tree, opt);
      }
    }
    if (count == 1) return {at, "the following required argument was not provided: " + missing};
    if (count > 1) return {at, "the following required arguments were not provided: " + missing};
  }
  for (const CLI::App* app : path) {
    std::vector<std::string> rest = app->remaining();
    std::erase(rest, "--");
    if (rest.empty()) continue;
    const std::string& word = rest.front();
    std::string message = "unexpected argument " + quoted_word(word);
    if (app != root && word.starts_with('-') && root->get_option_no_throw(word.substr(0, word.find('='))) != nullptr) {
      message += ": root options go before the command word";
    }
    return {app, message};
  }
  return {at, error.what()};  // nothing in the parser's state names the fault
}

int usage_error(const HelpTree& tree, const CLI::App* app, const std::string& message, std::ostream& err) {
  err << "error: " << message << "\n\nUsage: " << usage_line(tree, app) << "\n\nFor more information, try '--help'.\n";
  return 2;
}

// `help [COMMAND...]` at the root or under a command group prints the long help of the named
// command. It is found before CLI11 parses: CLI11 would take the words for sibling commands.
std::optional<int> help_command(const HelpTree& tree, std::span<const char* const> args, std::ostream& out) {
  const CLI::App* target = tree.root.get();
  std::size_t i = 1;
  while (i < args.size() && args[i][0] == '-') i += check_option_word(tree, target, args, i);
  if (i + 1 < args.size() && std::string_view(args[i + 1]) == "help") {
    const CLI::App* group = find_subcommand(target, args[i]);
    if (group == nullptr || group->get_require_subcommand_min() == 0) return std::nullopt;
    target = group;
    ++i;
  } else if (i >= args.size() || std::string_view(args[i]) != "help") {
    return std::nullopt;
  }
  for (++i; i < args.size(); ++i) {
    const std::string word = args[i];
    const CLI::App* next = word == "help" ? nullptr : find_subcommand(target, word);
    if (next == nullptr) throw UsageError{target, "the subcommand " + quoted_word(word) + " wasn't recognized"};
    target = next;
  }
  out << render_help(tree, target, true);
  return 0;
}

}  // namespace

ParseResult parse_command_line(std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  HelpTree tree;
  tree.program = args.empty() ? "orvane" : std::filesystem::path(args[0]).filename().string();
  tree.root = std::make_unique<CLI::App>("", tree.program);
  auto cli = std::make_shared<Cli>();
  Selection selection;
  build_tree(tree, cli, selection);
  CLI::App& root = *tree.root;

  if (args.size() <= 1) {
    err << render_help(tree, &root, false);
    return 2;
  }
  try {
    check_option_words(tree, args);
    if (const std::optional<int> status = help_command(tree, args, out)) return *status;
    root.parse(static_cast<int>(args.size()), args.data());
    refuse_repeats(tree);
  } catch (const UsageError& e) {
    return usage_error(tree, e.at, e.message, err);
  } catch (const CLI::CallForHelp&) {
    out << render_help(tree, command_path(&root).back(), false);
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << render_help(tree, command_path(&root).back(), true);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    const CLI::App* at = command_path(&root).back();
    const bool bare_group = at != &root && at->get_require_subcommand_min() > 0 && at->get_subcommands().empty() &&
                            at->remaining_size() == 0;
    if (bare_group) {
      err << render_help(tree, at, false);
      return 2;
    }
    const UsageError reworded = reword(tree, e);
    return usage_error(tree, reworded.at, reworded.message, err);
  }

  Cli parsed = std::move(*cli);
  parsed.command = selection.at(command_path(&root).back())();
  return parsed;
}

}  // namespace orvane::cli
