/*
 * Turns parsed stages into PlannedStages before any build step runs. plan_stages warns about build
 * arguments no ARG declares, sets the global ARGs once, then plans the stages in order. Each stage
 * gets a fresh Scope, and earlier scopes are kept so that a stage based on one inherits its ENVs.
 * Planner resolves each instruction against the scope as it stands, updating it as ARG and ENV go
 * by. Context sources go to Context, which canonicalizes the context and reads .dockerignore on
 * first use. After each stage, the earlier stage it is built FROM is marked base_of_later.
 */
#include "build_plan.h"

#include <glob.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <set>
#include <system_error>
#include <type_traits>

#include "dockerignore.h"
#include "orvane/builder/build_error.h"
#include "orvane/core/os_error.h"
#include "orvane/observability/log.h"
#include "variables.h"

namespace orvane::builder {
namespace {

namespace fs = std::filesystem;
namespace obs = orvane::observability;

constexpr std::string_view kLogTarget = "builder::builder";

// Variables in scope at one point of a stage: its ARGs (with a value) and the ENVs of the
// Dockerfile it has seen or inherited from a stage it is based on. ENV wins over ARG.
struct Scope {
  // Kept in declaration order, repeats included. lookup and run_env walk the list backwards, so
  // the newest value of a name wins.
  std::vector<std::pair<std::string, std::string>> args;
  // Each name appears once, because set_env overwrites in place.
  TextPairs env;

  // ENV is searched before any ARG, so an ENV shadows an ARG of the same name whatever their
  // order. Returns nullopt when neither has the name.
  std::optional<std::string> lookup(std::string_view name) const {
    for (const auto& [n, v] : env) {
      if (n == name) return v;
    }
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return std::nullopt;
  }
  VariableLookup lookup_function() const {
    // Captures this, so the returned function must not outlive the Scope.
    return [this](std::string_view name) { return lookup(name); };
  }
  void set_env(std::string name, std::string value) {
    for (auto& [n, v] : env) {
      if (n == name) {
        v = std::move(value);
        return;
      }
    }
    env.emplace_back(std::move(name), std::move(value));
  }
  // "NAME=value" of every ARG an ENV does not shadow, for the RUN steps.
  std::vector<std::string> run_env() const {
    // Walks from the newest ARG: seen drops older values of a repeated name, and the final
    // reversal restores declaration order. Example: args a=1, b=2, a=3 with no ENV give b=2, a=3.
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      bool shadowed = false;
      for (const auto& e : env) shadowed = shadowed || e.first == it->first;
      if (!shadowed && seen.insert(it->first).second) out.push_back(it->first + "=" + it->second);
    }
    return {out.rbegin(), out.rend()};
  }
};

// Compares canonical paths as text. The byte after the root must be '/', so /ctx2 is not within
// /ctx. A root of "/" contains every path.
bool is_within(const fs::path& path, const fs::path& root) {
  const std::string p = path.generic_string();
  const std::string r = root.generic_string();
  return r == "/" || p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

bool has_glob(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// Any non-zero return from glob, including no match, gives an empty list. globfree runs in both
// cases.
std::vector<std::string> glob_matches(const std::string& pattern) {
  glob_t found{};
  std::vector<std::string> out;
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) out.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return out;
}

// The build context, canonical, with its .dockerignore; read when the first source needs it.
class Context {
 public:
  explicit Context(fs::path path) : given_(std::move(path)) {}

  // The absolute path buildah gets for a source written in a COPY or ADD line.
  std::string source(const std::string& written) {
    load();
    // Absolute paths, and paths whose normal form starts with "..", are refused before the file
    // system is touched.
    if (fs::path(written).is_absolute()) throw BuildError::path_escape(written);
    const fs::path relative = fs::path(written).lexically_normal();
    if (!relative.empty() && *relative.begin() == "..") throw BuildError::path_escape(written);
    const fs::path absolute = relative == "." ? root_ : root_ / relative;
    // Symbolic links are followed: a link inside the context may not lead out of it.
    const auto check = [&](const fs::path& p) {
      std::error_code ec;
      const fs::path real = fs::weakly_canonical(p, ec);
      if (ec || !is_within(real, root_)) throw BuildError::path_escape(written);
    };
    if (has_glob(written)) {
      // Each match is checked; the pattern itself is returned as an absolute path.
      for (const std::string& match : glob_matches(absolute.string())) check(match);
    } else {
      check(absolute);
      std::string name = relative.generic_string();
      while (name.size() > 1 && name.back() == '/') name.pop_back();
      // The context root itself, ".", is never tested against the ignore rules.
      if (ignore_rules_ && name != "." && ignore_rules_->ignored(name)) throw BuildError::file_ignored(written);
    }
    return absolute.string();
  }

  const std::optional<IgnoreFile>& ignore_file() {
    load();
    return ignore_file_;
  }

 private:
  // Runs once. A failure throws before loaded_ is set, so the next call tries again.
  void load() {
    if (loaded_) return;
    std::error_code ec;
    root_ = fs::canonical(given_, ec);
    if (ec) throw_with_cause(BuildError::context_read(given_, core::os_error_text(ec)), ec);
    const fs::path ignore = root_ / ".dockerignore";
    struct stat st {};
    // Only a regular file counts. A missing .dockerignore means no rules, while one that cannot be
    // read throws from read_build_file.
    if (::stat(ignore.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ignore_rules_ = IgnoreRules::parse(read_build_file(ignore));
      ignore_file_ = IgnoreFile{root_.string(), ignore.string()};
    }
    loaded_ = true;
  }

  fs::path given_;
  bool loaded_ = false;
  fs::path root_;
  std::optional<IgnoreRules> ignore_rules_;
  std::optional<IgnoreFile> ignore_file_;
};

bool is_url(std::string_view source) { return source.starts_with("http://") || source.starts_with("https://"); }

class Planner {
 public:
  Planner(char escape, const BuildArgs& build_args, Context& context)
      : escape_(escape), build_args_(build_args), context_(context) {}

  // Unset variables expand to empty unless the caller asks to keep the reference.
  std::string resolve(std::string_view text, const Scope& scope, WhenUnset unset = WhenUnset::Empty) const {
    return resolve_word(text, escape_, scope.lookup_function(), unset);
  }

  // The global ARGs, in order: a build argument, else the default (which may use earlier ones).
  void set_globals(const std::vector<ArgInstruction>& args) {
    for (const ArgInstruction& arg : args) {
      std::optional<std::string> value = given(arg.name);
      if (!value && arg.default_value) value = resolve(*arg.default_value, globals_);
      // Recorded even when no value results, so that a stage ARG consults globals_ only for names
      // declared globally.
      globals_declared_.insert(arg.name);
      if (value) globals_.args.emplace_back(arg.name, *value);
    }
  }

  PlannedStage plan(const Stage& stage, const std::vector<PlannedStage>& earlier, const std::vector<Scope>& scopes,
                    Scope& scope) {
    PlannedStage out{stage.index, stage.name, resolve_base(stage.base_image, earlier), {}};
    if (const auto* base = std::get_if<StageImage>(&out.base)) {
      // Based on an earlier stage: its ENVs are the image's, so they are known here.
      for (std::size_t i = earlier.size(); i-- > 0;) {
        if (earlier[i].name == base->name) {
          scope.env = scopes[i].env;
          break;
        }
      }
    }
    for (const Instruction& instruction : stage.instructions) {
      PlannedInstruction planned{instruction_text(instruction), instruction, {}};
      planned.resolved = std::visit([&](const auto& in) { return step(in, scope); }, instruction);
      // Taken after step, so the environment holds every ARG up to and including this point.
      if (std::holds_alternative<RunInstruction>(instruction)) planned.options.run_env = scope.run_env();
      // Only COPY without --from and ADD read the context, so only they carry the ignore file.
      if (from_context(planned.resolved)) planned.options.ignore = context_.ignore_file();
      out.instructions.push_back(std::move(planned));
    }
    return out;
  }

 private:
  std::optional<std::string> given(const std::string& name) const {
    const auto it = build_args_.find(name);
    if (it == build_args_.end()) return std::nullopt;
    return it->second;
  }

  // FROM sees only the global ARGs. An untagged, undigested name equal to an earlier stage's name
  // becomes a StageImage; a tag or digest always keeps it a registry image.
  ImageRef resolve_base(const ImageRef& written, const std::vector<PlannedStage>& earlier) const {
    if (std::holds_alternative<ScratchImage>(written)) return written;
    ImageRef base = parse_image_ref(resolve(image_ref_text(written), globals_));
    if (const auto* image = std::get_if<RegistryImage>(&base); image && !image->tag && !image->digest) {
      for (const PlannedStage& stage : earlier) {
        if (stage.name == image->image) return StageImage{image->image};
      }
    }
    return base;
  }

  bool from_context(const Instruction& in) const {
    // COPY --from reads from another stage or image, not from the build context.
    if (const auto* copy = std::get_if<CopyInstruction>(&in)) return !copy->from;
    return std::holds_alternative<AddInstruction>(in);
  }

  std::optional<std::string> resolve_optional(const std::optional<std::string>& text, const Scope& scope) const {
    if (!text) return std::nullopt;
    return resolve(*text, scope);
  }

  // The build argument wins, then the ARG's own default, then a global ARG of that name. With none
  // of them the name stays unset in this scope.
  Instruction step(const ArgInstruction& arg, Scope& scope) {
    std::optional<std::string> value = given(arg.name);
    if (!value && arg.default_value) value = resolve(*arg.default_value, scope);
    if (!value && globals_declared_.count(arg.name) != 0) value = globals_.lookup(arg.name);
    if (value) scope.args.emplace_back(arg.name, *value);
    return arg;
  }
  Instruction step(const EnvInstruction& env, Scope& scope) {
    // Every pair sees the variables as they stood before the instruction. A variable this build
    // does not know is left for buildah, which expands it against the image's own (PATH, ...).
    EnvInstruction out;
    for (const auto& [name, value] : env.vars) {
      out.vars.emplace_back(resolve(name, scope), resolve(value, scope, WhenUnset::KeepReference));
    }
    // Applied only after every pair is resolved, which is what keeps later pairs of this
    // instruction from seeing earlier ones.
    for (const auto& [name, value] : out.vars) scope.set_env(name, value);
    return out;
  }
  Instruction step(const LabelInstruction& label, Scope& scope) {
    LabelInstruction out;
    for (const auto& [name, value] : label.labels) out.labels.emplace_back(resolve(name, scope), resolve(value, scope));
    return out;
  }
  Instruction step(const WorkdirInstruction& w, Scope& scope) { return WorkdirInstruction{resolve(w.path, scope)}; }
  Instruction step(const UserInstruction& u, Scope& scope) { return UserInstruction{resolve(u.user, scope)}; }
  Instruction step(const StopsignalInstruction& s, Scope& scope) {
    return StopsignalInstruction{resolve(s.signal, scope)};
  }
  Instruction step(const VolumeInstruction& v, Scope& scope) {
    VolumeInstruction out;
    for (const std::string& path : v.paths) out.paths.push_back(resolve(path, scope));
    return out;
  }
  Instruction step(const CopyInstruction& copy, Scope& scope) {
    CopyInstruction out = copy;
    out.from = resolve_optional(copy.from, scope);
    out.chown = resolve_optional(copy.chown, scope);
    out.chmod = resolve_optional(copy.chmod, scope);
    out.destination = resolve(copy.destination, scope);
    out.sources.clear();
    for (const std::string& source : copy.sources) {
      std::string path = resolve(source, scope);
      // With --from the path names something in another stage or image, so it is resolved but not
      // mapped into the context.
      out.sources.push_back(out.from ? std::move(path) : context_.source(path));
    }
    return out;
  }
  Instruction step(const AddInstruction& add, Scope& scope) {
    AddInstruction out = add;
    out.chown = resolve_optional(add.chown, scope);
    out.chmod = resolve_optional(add.chmod, scope);
    out.destination = resolve(add.destination, scope);
    out.sources.clear();
    for (const std::string& source : add.sources) {
      std::string path = resolve(source, scope);
      // URLs pass through as they are; every other ADD source must lie inside the context.
      out.sources.push_back(is_url(path) ? std::move(path) : context_.source(path));
    }
    return out;
  }
  // RUN, CMD, ENTRYPOINT, SHELL, EXPOSE, HEALTHCHECK: run as written (the shell expands at run
  // time).
  template <class T>
  Instruction step(const T& in, Scope&) {
    return in;
  }

  char escape_;
  const BuildArgs& build_args_;
  Context& context_;
  // Holds only global ARGs, and its env stays empty. Used for FROM lines and for global defaults.
  Scope globals_;
  std::set<std::string> globals_declared_;
};

// Counts an ARG anywhere in the Dockerfile, not only in the stages being built.
void warn_undeclared(const Dockerfile& dockerfile, const BuildArgs& build_args) {
  std::set<std::string> declared;
  for (const ArgInstruction& arg : dockerfile.global_args) declared.insert(arg.name);
  for (const Stage& stage : dockerfile.stages) {
    for (const Instruction& in : stage.instructions) {
      if (const auto* arg = std::get_if<ArgInstruction>(&in)) declared.insert(arg->name);
    }
  }
  for (const auto& [name, value] : build_args) {
    if (declared.count(name) == 0) obs::warn(kLogTarget, "Build argument is not declared by any ARG", {{"arg", name}});
  }
}

}  // namespace

std::string image_ref_text(const ImageRef& ref) {
  if (const auto* stage = std::get_if<StageImage>(&ref)) return stage->name;
  if (std::holds_alternative<ScratchImage>(ref)) return "scratch";
  const auto& image = std::get<RegistryImage>(ref);
  std::string text = image.image;
  if (image.tag) text += ":" + *image.tag;
  if (image.digest) text += "@" + *image.digest;
  return text;
}

std::vector<PlannedStage> plan_stages(const Dockerfile& dockerfile, const std::vector<Stage>& stages,
                                      const BuildArgs& build_args, const fs::path& context) {
  warn_undeclared(dockerfile, build_args);
  Context files(context);
  Planner planner(dockerfile.escape, build_args, files);
  planner.set_globals(dockerfile.global_args);
  std::vector<PlannedStage> planned;
  std::vector<Scope> scopes;
  for (const Stage& stage : stages) {
    // Each stage starts with an empty scope, so a global ARG enters it only through a stage ARG
    // that names it.
    Scope scope;
    planned.push_back(planner.plan(stage, planned, scopes, scope));
    scopes.push_back(std::move(scope));
    if (const auto* base = std::get_if<StageImage>(&planned.back().base)) {
      // i starts below the stage just pushed and walks back, so the newest earlier stage of that
      // name is marked.
      for (std::size_t i = planned.size() - 1; i-- > 0;) {
        if (planned[i].name == base->name) {
          planned[i].base_of_later = true;
          break;
        }
      }
    }
  }
  return planned;
}

}  // namespace orvane::builder
