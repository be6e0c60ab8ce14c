#pragma once
// The Dockerfile grammar: parser directives, comments, line continuations, keywords in any case,
// --flag[=value] flags, JSON exec forms and shell forms, quoted words. It yields each instruction
// in file order in the form its keyword needs; the conversion into the build model
// (dockerfile_parser.cpp) holds the builder's own rules. Stateless.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/builder/dockerfile.h"

namespace orvane::builder {

struct ReadFlag {
  std::string name;  // without the leading dashes
  std::optional<std::string> value;
};

struct FromLine {
  std::vector<ReadFlag> flags;
  std::string image;
  std::optional<std::string> stage_name;
};
struct ArgLine {
  std::string name;
  std::optional<std::string> value;  // as written, quotes kept
};
// ENV and LABEL: names and values as written, quotes kept, in file order, repeats kept.
struct PairsLine {
  std::vector<std::pair<std::string, std::string>> pairs;
};
// RUN, CMD, ENTRYPOINT.
struct CommandLine {
  ShellOrExec command;
};
// COPY and ADD: paths as written, quotes kept (words of a JSON form are escaped so that
// resolving them gives the words back).
struct CopyLine {
  std::vector<ReadFlag> flags;
  std::vector<std::string> sources;
  std::string destination;
};
// Every other keyword: the argument text, continuation lines joined, comments left out.
struct OtherLine {
  std::string argument;
};

struct ReadInstruction {
  std::string keyword;  // as written
  std::size_t line = 0;
  std::variant<FromLine, ArgLine, PairsLine, CommandLine, CopyLine, OtherLine> form;
};

struct ReadDockerfile {
  std::vector<ReadInstruction> instructions;
  char escape = '\\';
};

// Throws BuildError DockerfileParse with the line of the first fault.
ReadDockerfile read_dockerfile(std::string_view text);

// A JSON array of strings with nothing but white space around it; nothing for any other text.
std::optional<std::vector<std::string>> read_json_strings(std::string_view text);

// The text split at white space outside quotes, each word as written. Nothing when a quote is
// left open.
std::optional<std::vector<std::string>> split_quoted_words(std::string_view text, char escape);

}  // namespace orvane::builder
