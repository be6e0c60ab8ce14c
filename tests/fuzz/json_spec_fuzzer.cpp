// A deployment read from JSON and written back must read into the same deployment; and the
// strict JSON reader must agree with nlohmann's parser on what is JSON and on its value, apart
// from the reader's own refusals (a repeated key, nesting past its limit).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "orvane/spec/json_reader.h"
#include "orvane/spec/json_writer.h"
#include "orvane/spec/read_error.h"

namespace {

using namespace orvane::spec;

[[noreturn]] void finding(const std::string& what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- text ---\n%.*s\n", what.c_str(), static_cast<int>(text.size()), text.data());
  std::abort();
}

bool is_reader_limit(const ReadError& e) {
  return e.message().starts_with("duplicate field") || e.message() == "recursion limit exceeded";
}

void compare_with_nlohmann(std::string_view text) {
  // nlohmann passes over a byte-order mark, which is no JSON, and stops at a NUL byte.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return;
  nlohmann::ordered_json theirs;
  bool they_accept = true;
  try {
    theirs = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception&) {
    they_accept = false;
  }
  try {
    const nlohmann::ordered_json ours = read_json_value(text);
    if (!they_accept) finding("read as JSON, but nlohmann refuses it", text);
    if (ours != theirs) finding("read as " + ours.dump() + ", nlohmann reads " + theirs.dump(), text);
  } catch (const ReadError& e) {
    if (they_accept && !is_reader_limit(e)) finding(std::string("refused (") + e.what() + "), nlohmann reads it", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  compare_with_nlohmann(text);
  DeploymentSpec spec;
  try {
    spec = from_json_slice(text);
  } catch (const ReadError&) {
    return 0;
  }
  const std::string json = to_json_pretty(spec);
  try {
    if (from_json_slice(json) != spec) finding("the written form reads back otherwise", json);
  } catch (const ReadError& e) {
    finding(e.what(), json);
  }
  return 0;
}
