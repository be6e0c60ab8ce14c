/*
 * Loads a deployment spec file and parses it into a DeploymentSpec. read_spec_text turns
 * directories, unopenable files, read errors and non-UTF-8 content into a SpecError carrying the
 * path and a generic error code. parse_spec_file logs before and after parsing, and turns any
 * SpecError into a command failure that names the path.
 */
#include "spec_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "command_error.h"
#include "commands.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"
#include "orvane/spec/loading.h"
#include "orvane/spec/spec_error.h"

namespace orvane::cli {

namespace spec = orvane::spec;

std::string read_spec_text(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload keeps is_directory from throwing; if the check itself fails it yields
  // false, and opening the file decides instead.
  if (std::filesystem::is_directory(path, error)) {
    spec::throw_spec_error(spec::SpecError(path.string(), std::make_error_code(std::errc::is_a_directory)));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A failed open may leave errno at zero; ENOENT is reported in that case.
    const int code = errno != 0 ? errno : ENOENT;
    spec::throw_spec_error(spec::SpecError(path.string(), std::error_code(code, std::generic_category())));
  }
  // The extra parentheses keep this a variable definition rather than a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) spec::throw_spec_error(spec::SpecError(path.string(), std::make_error_code(std::errc::io_error)));
  if (!orvane::core::is_utf8(text)) {
    spec::throw_spec_error(spec::SpecError(path.string(), std::make_error_code(std::errc::illegal_byte_sequence)));
  }
  return text;
}

spec::DeploymentSpec parse_spec_file(const std::filesystem::path& path) {
  orvane::observability::info(kLogTarget, "Parsing deployment spec", {{"path", path.string()}});
  try {
    spec::DeploymentSpec deployment = spec::from_yaml_str(read_spec_text(path));
    orvane::observability::info(kLogTarget, "Spec parsed successfully",
                                {{"deployment", deployment.deployment},
                                 {"version", deployment.version},
                                 {"services", deployment.services.size()}});
    return deployment;
  } catch (const spec::SpecError&) {
    fail_with_context("Failed to parse spec file: " + path.string());
  }
}

}  // namespace orvane::cli
