/*
 * Checks resolve_env, which turns a map of names and values into NAME=value texts. A value that is
 * exactly $E: followed by a name is replaced by that variable from the process environment. The
 * cases set and clear real process variables and cover the spellings kept literal, the warning for
 * an empty variable and the references that fail.
 */
#include "orvane/agent/env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::agent {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// The agent's own environment as the cases see it; every name is removed again afterwards.
class ResolveEnvTest : public ::testing::Test {
 protected:
  // Among the variables are one whose name has a leading blank, one with '=' in its value, one
  // whose value is itself a reference, and one whose value is not valid UTF-8.
  void SetUp() override {
    ::setenv("ORVANE_TEST_REGION", "north", 1);
    ::setenv("ORVANE_TEST_EMPTY", "", 1);
    ::setenv("ORVANE_TEST_NESTED", "$E:ORVANE_TEST_REGION", 1);
    ::setenv("ORVANE_TEST_BAD_UTF8", "caf\xe9", 1);
    ::setenv(" ORVANE_TEST_BLANK", "blank-led", 1);
    ::setenv("ORVANE_TEST_PAIR", "a=b", 1);
    ::unsetenv("ORVANE_TEST_MISSING");
  }
  void TearDown() override {
    for (const char* name : {"ORVANE_TEST_REGION", "ORVANE_TEST_EMPTY", "ORVANE_TEST_NESTED", "ORVANE_TEST_BAD_UTF8",
                             " ORVANE_TEST_BLANK", "ORVANE_TEST_PAIR"}) {
      ::unsetenv(name);
    }
  }
};

// Only a value that starts with uppercase $E: is a reference. The rest of the value is the name
// exactly, a leading blank included. The value found is not resolved again.
TEST_F(ResolveEnvTest, ResolvesReferencesAndKeepsEverythingElseLiterally) {
  const struct {
    std::string name;
    std::string value;
    std::string text;
  } cases[] = {
      {"A", "plain", "A=plain"},
      {"B", "", "B="},
      {"APP_REGION", "$E:ORVANE_TEST_REGION", "APP_REGION=north"},
      {"NOT_REREAD", "$E:ORVANE_TEST_NESTED", "NOT_REREAD=$E:ORVANE_TEST_REGION"},
      {"BLANK", "$E: ORVANE_TEST_BLANK", "BLANK=blank-led"},
      {"SHORT", "$E", "SHORT=$E"},
      {"INSIDE", "x$E:ORVANE_TEST_REGION", "INSIDE=x$E:ORVANE_TEST_REGION"},
      {"LOWER", "$e:ORVANE_TEST_REGION", "LOWER=$e:ORVANE_TEST_REGION"},
      {"SHELL", "$ORVANE_TEST_REGION ${ORVANE_TEST_REGION}", "SHELL=$ORVANE_TEST_REGION ${ORVANE_TEST_REGION}"},
      {"UTF8", "gr\xc3\xbc\xc3\x9f", "UTF8=gr\xc3\xbc\xc3\x9f"},
  };
  spec::StringMap all;
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each entry alone must give its single text and no warning before all of them are resolved
    // together.
    const ResolvedEnv one = resolve_env({{c.name, c.value}});
    EXPECT_THAT(one.vars, ElementsAre(c.text));
    EXPECT_THAT(one.warnings, IsEmpty());
    all.emplace(c.name, c.value);
    texts.push_back(c.text);
  }
  // Together: one text per entry, whatever order the map walks them in.
  EXPECT_THAT(resolve_env(all).vars, UnorderedElementsAreArray(texts));
  EXPECT_THAT(resolve_env({}).vars, IsEmpty());
}

// A variable that is set but empty gives NAME= and a warning rather than an error, and the other
// entries still resolve.
TEST_F(ResolveEnvTest, AnEmptyReferencedVariableWarnsAndGivesTheEmptyValue) {
  const ResolvedEnv resolved = resolve_env({{"X", "$E:ORVANE_TEST_EMPTY"}, {"A", "1"}});
  EXPECT_THAT(resolved.vars, UnorderedElementsAreArray({"X=", "A=1"}));
  EXPECT_THAT(resolved.warnings, ElementsAre("environment variable 'ORVANE_TEST_EMPTY' is set but empty"));
}

TEST_F(ResolveEnvTest, AReferenceThatCannotBeResolvedFailsTheWholeMap) {
  const struct {
    std::string value;
    std::string name;
  } cases[] = {
      {"$E:ORVANE_TEST_MISSING", "ORVANE_TEST_MISSING"},
      {"$E:", ""},
      {"$E:ORVANE_TEST_BAD_UTF8", "ORVANE_TEST_BAD_UTF8"},
      {"$E:ORVANE_TEST_REGION ", "ORVANE_TEST_REGION "},
      // A plain lookup would find "b" and "north" in the entries "ORVANE_TEST_PAIR=a=b" and
      // "ORVANE_TEST_REGION=north".
      {"$E:ORVANE_TEST_PAIR=a", "ORVANE_TEST_PAIR=a"},
      {std::string("$E:ORVANE_TEST_REGION\0x", 23), std::string("ORVANE_TEST_REGION\0x", 20)},
  };
  // Each bad reference sits among entries that would resolve, so the throw comes from it alone.
  // The NUL case passes explicit lengths so that the NUL and the "x" after it stay part of the
  // name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    try {
      resolve_env({{"A", "1"}, {"REF", c.value}, {"B", "$E:ORVANE_TEST_REGION"}});
      ADD_FAILURE() << "resolved";
    } catch (const EnvError& e) {
      EXPECT_EQ(e.name(), c.name);
      const std::string text = "environment variable '" + c.name + "' referenced by $E:" + c.name + " is not set";
      EXPECT_STREQ(e.what(), text.c_str());
    }
  }
}

}  // namespace
}  // namespace orvane::agent
