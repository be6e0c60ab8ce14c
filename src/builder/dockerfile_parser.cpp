// From the grammar's instructions to the build model: which instructions are understood, which
// flags are read, what is dropped and what is an error.

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "ascii_text.h"
#include "dockerfile_reader.h"
#include "orvane/builder/build_error.h"
#include "orvane/builder/dockerfile.h"
#include "orvane/observability/log.h"

namespace orvane::builder {
namespace {

namespace obs = orvane::observability;

constexpr std::string_view kLogTarget = "builder::dockerfile::parser";

// Compares upper-cased copies, so texts of different lengths never match.
bool equals_ignoring_case(std::string_view a, std::string_view b) { return ascii_upper(a) == ascii_upper(b); }

// Splits on runs of blanks without producing empty words; an all-blank input gives no words.
std::vector<std::string> blank_separated(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_blank(s[i])) ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

// A repeated name replaces the earlier value in place, so "A=1 B=2 A=3" gives A=3 first, then B=2.
void set_pair(TextPairs& pairs, std::string name, std::string value) {
  for (auto& [existing, old_value] : pairs) {
    if (existing == name) {
      old_value = std::move(value);
      return;
    }
  }
  pairs.emplace_back(std::move(name), std::move(value));
}

// The first flag with that name wins.
std::optional<std::string> flag_value(const std::vector<ReadFlag>& flags, std::string_view name) {
  for (const ReadFlag& flag : flags) {
    if (flag.name == name) return flag.value;
  }
  return std::nullopt;
}

// Decimal digits with an optional leading "+", nothing else.
template <class T>
std::optional<T> unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Only one '+' is stripped, so "+80" gives 80 but "++80" and "-1" fail. from_chars also fails on
  // out-of-range input, so "70000" fails as a uint16_t.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ExposeInstruction read_expose(std::string_view argument) {
  std::string_view port_part = argument;
  ExposeProtocol protocol = ExposeProtocol::Tcp;
  // Only text after the first '/' that reads "udp" in any case selects UDP; "80/sctp" stays TCP on
  // port 80.
  if (const std::size_t slash = argument.find('/'); slash != std::string_view::npos) {
    port_part = argument.substr(0, slash);
    if (ascii_lower(argument.substr(slash + 1)) == "udp") protocol = ExposeProtocol::Udp;
  }
  const std::optional<std::uint16_t> port = unsigned_decimal<std::uint16_t>(trim(port_part));
  if (!port) throw BuildError::invalid_instruction("EXPOSE", fmt::format("Invalid port number: {}", port_part));
  return {*port, protocol};
}

// Go-style durations as health checks write them: "30s", "1m30s", "1.5s", "500ms".
std::optional<std::chrono::nanoseconds> read_duration(std::string_view text) {
  // Each unit's scale in nanoseconds.
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"ns", 1}, {"us", 1e3}, {"\xc2\xb5s", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
  if (text.empty()) return std::nullopt;
  double total = 0;
  while (!text.empty()) {
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + n, number);
    // n == 0 rejects a unit with no number in front, such as "s".
    if (n == 0 || ec != std::errc() || end != text.data() + n) return std::nullopt;
    text.remove_prefix(n);
    std::size_t unit_length = 0;
    // The unit is the whole run of non-digit characters, so "ms" is never taken as "m" plus "s".
    // "1m30s" sums 1 × 60e9 + 30 × 1e9 = 90e9 ns. A trailing number with no unit, such as "30",
    // leaves an empty unit and fails.
    while (unit_length < text.size() &&
           !((text[unit_length] >= '0' && text[unit_length] <= '9') || text[unit_length] == '.')) {
      ++unit_length;
    }
    const std::string_view unit = text.substr(0, unit_length);
    bool known = false;
    for (const auto& [name, scale] : kUnits) {
      if (unit == name) {
        total += number * scale;
        known = true;
      }
    }
    if (!known) return std::nullopt;
    text.remove_prefix(unit_length);
  }
  // Capping at 1e18 keeps the cast within the int64 range.
  if (!std::isfinite(total) || total > 1e18) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

HealthcheckInstruction read_healthcheck(std::string_view argument) {
  std::string_view text = trim(argument);
  // "NONE" in any case yields a default-constructed instruction that carries no check.
  if (text.size() == 4 && equals_ignoring_case(text, "none")) return {};
  HealthCheck check;
  // Options come before CMD, as --name=value.
  while (text.starts_with("--")) {
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    const std::string_view option = text.substr(2, end - 2);
    const std::size_t eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : option.substr(eq + 1);
    const auto duration = [&] {
      std::optional<std::chrono::nanoseconds> d = read_duration(value);
      if (!d)
        throw BuildError::invalid_instruction("HEALTHCHECK", fmt::format("Invalid duration for --{}: {}", name, value));
      return d;
    };
    if (name == "interval") {
      check.interval = duration();
    } else if (name == "timeout") {
      check.timeout = duration();
    } else if (name == "start-period") {
      check.start_period = duration();
    } else if (name == "start-interval") {
      duration();  // checked, but buildah has no setting for it
    } else if (name == "retries") {
      check.retries = unsigned_decimal<std::uint32_t>(value);
      if (!check.retries)
        throw BuildError::invalid_instruction("HEALTHCHECK", fmt::format("Invalid retries: {}", value));
    } else {
      throw BuildError::invalid_instruction("HEALTHCHECK", fmt::format("Unknown flag: --{}", name));
    }
    // Options are read until the remaining text no longer starts with "--".
    text = trim(text.substr(end));
  }
  // CMD is optional before the command; without a command the check could never pass.
  if (text.size() >= 4 && equals_ignoring_case(text.substr(0, 3), "CMD") && is_blank(text[3])) {
    text = trim(text.substr(4));
  } else if (equals_ignoring_case(text, "CMD")) {
    text = {};
  }
  if (text.empty()) throw BuildError::invalid_instruction("HEALTHCHECK", "HEALTHCHECK requires a command");
  const std::string_view command = text;
  // A valid JSON string array becomes the exec form; anything else, malformed JSON included,
  // becomes the shell form.
  if (std::optional<std::vector<std::string>> words = read_json_strings(command)) {
    check.command = ExecForm{std::move(*words)};
  } else {
    check.command = ShellForm{std::string(command)};
  }
  return {std::move(check)};
}

std::vector<std::string> read_volume(const std::string& argument) {
  if (trim(argument).starts_with("[")) {
    if (std::optional<std::vector<std::string>> paths = read_json_strings(argument)) return std::move(*paths);
    // Text that starts with '[' but is not a string array is kept whole, untrimmed, as one path.
    return {argument};
  }
  return blank_separated(argument);
}

// The instructions other than FROM and ARG; nothing for those that are dropped.
std::optional<Instruction> convert(const ReadInstruction& in) {
  // Keywords match case-insensitively.
  const std::string keyword = ascii_upper(in.keyword);
  // Pair lines become ENV, or LABEL for any other keyword; duplicate names collapse through
  // set_pair.
  if (const auto* pairs = std::get_if<PairsLine>(&in.form)) {
    TextPairs map;
    for (const auto& [name, value] : pairs->pairs) set_pair(map, name, value);
    if (keyword == "ENV") return EnvInstruction{std::move(map)};
    return LabelInstruction{std::move(map)};
  }
  if (const auto* command = std::get_if<CommandLine>(&in.form)) {
    if (keyword == "RUN") return RunInstruction{command->command};
    if (keyword == "CMD") return CmdInstruction{command->command};
    return EntrypointInstruction{command->command};
  }
  // ADD reads only chown and chmod. COPY also reads from, and sets link when any flag is named
  // link, whatever its value.
  if (const auto* copy = std::get_if<CopyLine>(&in.form)) {
    if (copy->sources.empty()) {
      throw BuildError::invalid_instruction(keyword,
                                            fmt::format("{} requires at least one source and a destination", keyword));
    }
    if (keyword == "ADD") {
      return AddInstruction{copy->sources, copy->destination, flag_value(copy->flags, "chown"),
                            flag_value(copy->flags, "chmod")};
    }
    CopyInstruction out{copy->sources,
                        copy->destination,
                        flag_value(copy->flags, "from"),
                        flag_value(copy->flags, "chown"),
                        flag_value(copy->flags, "chmod"),
                        false};
    for (const ReadFlag& flag : copy->flags) out.link = out.link || flag.name == "link";
    return out;
  }
  const std::string& argument = std::get<OtherLine>(in.form).argument;
  if (keyword == "USER") return UserInstruction{argument};
  if (keyword == "WORKDIR") return WorkdirInstruction{argument};
  if (keyword == "STOPSIGNAL") return StopsignalInstruction{argument};
  if (keyword == "EXPOSE") return read_expose(argument);
  if (keyword == "HEALTHCHECK") return read_healthcheck(argument);
  if (keyword == "VOLUME") return VolumeInstruction{read_volume(argument)};
  // MAINTAINER is stored as a label named "maintainer".
  if (keyword == "MAINTAINER") return LabelInstruction{{{"maintainer", argument}}};
  if (keyword == "SHELL") {
    std::optional<std::vector<std::string>> words = read_json_strings(argument);
    if (!words) throw BuildError::invalid_instruction("SHELL", "SHELL requires a JSON array");
    return ShellInstruction{std::move(*words)};
  }
  // ONBUILD and unknown keywords are logged and dropped, not treated as errors.
  if (keyword == "ONBUILD") {
    obs::warn(kLogTarget, "ONBUILD instruction parsing not fully implemented");
  } else {
    obs::warn(kLogTarget, "Unknown Dockerfile instruction: " + keyword);
  }
  return std::nullopt;
}

}  // namespace

ImageRef parse_image_ref(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.size() == 7 && equals_ignoring_case(s, "scratch")) return ScratchImage{};
  // The split is at the last '@'. Everything before it, including any ":tag", becomes the name,
  // and the tag stays unset.
  if (const std::size_t at = s.rfind('@'); at != std::string_view::npos) {
    return RegistryImage{std::string(s.substr(0, at)), std::nullopt, std::string(s.substr(at + 1))};
  }
  if (const std::size_t colon = s.rfind(':'); colon != std::string_view::npos) {
    const std::string_view after = s.substr(colon + 1);
    // A colon is a tag separator only when no '/' follows it, so "registry:5000/app" keeps the
    // port in the name.
    if (after.find('/') == std::string_view::npos) {
      return RegistryImage{std::string(s.substr(0, colon)), std::string(after), std::nullopt};
    }
  }
  return RegistryImage{std::string(s), std::nullopt, std::nullopt};
}

Dockerfile parse_dockerfile(std::string_view text) {
  const ReadDockerfile read = read_dockerfile(text);
  Dockerfile out;
  out.escape = read.escape;
  std::optional<Stage> current;
  // Each FROM closes the open stage and starts a new one. The new stage's index is the number of
  // stages closed so far, so indices run 0, 1, 2.
  for (const ReadInstruction& in : read.instructions) {
    if (const auto* from = std::get_if<FromLine>(&in.form)) {
      if (current) out.stages.push_back(std::move(*current));
      current.emplace();
      current->index = out.stages.size();
      current->name = from->stage_name;
      current->platform = flag_value(from->flags, "platform");
      current->base_image = parse_image_ref(from->image);
      continue;
    }
    // An ARG before the first FROM is global; later ones belong to the open stage, in order.
    if (const auto* arg = std::get_if<ArgLine>(&in.form)) {
      ArgInstruction instruction{arg->name, arg->value};
      if (current) {
        current->instructions.emplace_back(std::move(instruction));
      } else {
        out.global_args.push_back(std::move(instruction));
      }
      continue;
    }
    if (!current) continue;  // nothing but ARG stands before the first FROM
    if (std::optional<Instruction> instruction = convert(in)) current->instructions.push_back(std::move(*instruction));
  }
  if (current) out.stages.push_back(std::move(*current));
  return out;
}

}  // namespace orvane::builder
