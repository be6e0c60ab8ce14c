// The built-in templates: names as users type them, their texts, detection from project files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvane/builder/dockerfile.h"
#include "orvane/builder/runtime_templates.h"
#include "temp_dir.h"

namespace orvane::builder {
namespace {

namespace fs = std::filesystem;

// Names match in any case, with or without a version, and nodejs and python- forms are accepted;
// surrounding spaces, versions with no template, a bare nodejs, python3 and empty text give no
// template.
TEST(RuntimeTemplateFromName, AcceptsEveryNameInAnyCase) {
  const struct {
    std::string_view text;
    RuntimeTemplate runtime;
  } cases[] = {{"NODE", RuntimeTemplate::Node20},
               {"Node20", RuntimeTemplate::Node20},
               {"nodejs22", RuntimeTemplate::Node22},
               {"python", RuntimeTemplate::Python312},
               {"Python3.13", RuntimeTemplate::Python313},
               {"python-312", RuntimeTemplate::Python312},
               {"RS", RuntimeTemplate::Rust},
               {"GoLang", RuntimeTemplate::Go},
               {"deno", RuntimeTemplate::Deno},
               {"BUN", RuntimeTemplate::Bun}};
  for (const auto& c : cases) EXPECT_EQ(runtime_template_from_name(c.text), c.runtime) << c.text;
  // Every listed template's own name must parse back to that same template.
  for (const RuntimeTemplateInfo& info : runtime_templates()) {
    EXPECT_EQ(runtime_template_from_name(info.name), info.runtime) << info.name;
  }
  for (std::string_view text : {" node", "node ", "node18", "python3", "nodejs", ""}) {
    EXPECT_FALSE(runtime_template_from_name(text)) << text;
  }
}

TEST(RuntimeTemplates, TextsAreWholeDockerfiles) {
  // Expected byte length of each template text, in the order runtime_templates() lists them; the
  // loop indexes this array by position, so adding a template needs a new entry here.
  const std::size_t sizes[] = {599, 599, 737, 737, 663, 568, 535, 531};
  std::size_t i = 0;
  for (const RuntimeTemplateInfo& info : runtime_templates()) {
    SCOPED_TRACE(info.name);
    EXPECT_EQ(info.dockerfile.size(), sizes[i++]);
    // Each text must end with a closing bracket and a newline, and must parse into at least one
    // stage.
    EXPECT_TRUE(info.dockerfile.ends_with("]\n"));
    EXPECT_FALSE(parse_dockerfile(info.dockerfile).stages.empty());
  }
  const auto text = [](RuntimeTemplate t) { return std::string(template_info(t).dockerfile); };
  std::string node = text(RuntimeTemplate::Node20);
  // Node22 may differ from Node20 only by version: replacing every "20" with "22" must give Node22
  // byte for byte, which also keeps both lengths equal; Python 3.12 and 3.13 are checked the same
  // way.
  for (std::size_t at; (at = node.find("20")) != std::string::npos;) node.replace(at, 2, "22");
  EXPECT_EQ(node, text(RuntimeTemplate::Node22));
  std::string python = text(RuntimeTemplate::Python312);
  for (std::size_t at; (at = python.find("3.12")) != std::string::npos;) python.replace(at, 4, "3.13");
  EXPECT_EQ(python, text(RuntimeTemplate::Python313));
}

TEST(DetectRuntime, FirstRuleThatApplies) {
  const struct {
    std::vector<std::string> files;
    std::optional<RuntimeTemplate> runtime;
  } cases[] = {
      {{"package.json", "bun.lockb", "deno.json"}, RuntimeTemplate::Bun},
      {{"package.json", "deno.jsonc"}, RuntimeTemplate::Deno},
      {{"deno.lock"}, RuntimeTemplate::Deno},
      {{"package.json", "deno.lock"}, RuntimeTemplate::Node20},
      {{"Cargo.toml", "go.mod"}, RuntimeTemplate::Rust},
      {{"Pipfile", "go.mod"}, RuntimeTemplate::Python312},
      {{"go.mod"}, RuntimeTemplate::Go},
      {{"README.md"}, std::nullopt},
  };
  // Cases run in order of precedence: bun.lockb beats deno and package.json files, deno.json or
  // deno.jsonc beats package.json, deno.lock counts only when there is no package.json, Cargo.toml
  // beats go.mod, Pipfile also beats go.mod, and an unrelated file yields nothing.
  for (const auto& c : cases) {
    orvane::testing::TempDir dir;
    // Every file gets the same content, so only the names differ between cases.
    for (const std::string& file : c.files) std::ofstream(dir.path() / file) << "{}";
    EXPECT_EQ(detect_runtime(dir.path()), c.runtime) << c.files.front();
  }
  orvane::testing::TempDir dir;
  fs::create_directory(dir.path() / "Cargo.toml");  // a directory of the name counts
  EXPECT_EQ(detect_runtime(dir.path()), RuntimeTemplate::Rust);
}

}  // namespace
}  // namespace orvane::builder
