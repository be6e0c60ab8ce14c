// The record writer: a record written by the table it is read by, in table order, with the
// presence rules of each key, and read back by the same table into the same record.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/spec/json_reader.h"
#include "orvane/spec/record_writer.h"

namespace orvane::spec {
namespace {

struct Limits {
  std::optional<std::uint8_t> cpu;
  bool operator==(const Limits&) const = default;
};

// Declared out of key order, so that only the table can give the written order.
struct Job {
  std::vector<std::string> tags;
  std::string name;
  std::optional<std::string> note;
  std::optional<std::string> owner;
  Limits limits;
  std::unordered_map<std::string, std::string> labels;
  std::set<std::uint32_t> ids;
  PullPolicy pull = PullPolicy::Always;
  bool seen = false;  // set by reading a key that is never written
  bool operator==(const Job&) const = default;
};

void read_seen(ReadContext& context, NodeId node, Job& out) {
  out.seen = context.read_bool(node);
}

const RecordDescription<Limits>& describe(std::type_identity<Limits>) {
  static constexpr Field<Limits> fields[] = {field<&Limits::cpu>("cpu")};
  static constexpr RecordDescription<Limits> description{"struct Limits", fields};
  return description;
}

const RecordDescription<Job>& describe(std::type_identity<Job>) {
  static constexpr Field<Job> fields[] = {
      field<&Job::name>("name", kRequired),
      field<&Job::note>("note"),
      field<&Job::owner>("owner", kOmitEmpty),
      field<&Job::tags>("tags", kOmitEmpty),
      field<&Job::limits, &Limits::cpu>("cpu"),
      field<&Job::labels>("labels", kOmitEmpty),
      field<&Job::ids>("ids"),
      field<&Job::pull>("pull"),
      {"seen", read_seen},
  };
  static constexpr RecordDescription<Job> description{"struct Job", fields};
  return description;
}

TEST(RecordWriter, WritesTheTableInOrderWithEachKeysPresence) {
  const struct {
    Job job;
    std::string json;
  } cases[] = {
      {{}, R"({"name":"","note":null,"cpu":null,"ids":[],"pull":"always"})"},
      {{{"a", "b"}, "x\"y", "n", "o", {70}, {{"k", "v"}}, {3, 1}, PullPolicy::Never, false},
       R"({"name":"x\"y","note":"n","owner":"o","tags":["a","b"],"cpu":70,"labels":{"k":"v"},"ids":[1,3],)"
       R"("pull":"never"})"},
      // Present but empty: an empty text is a value, an empty list or map is left out.
      {{{}, "j", std::nullopt, "", {}, {}, {}, PullPolicy::IfNotPresent, false},
       R"({"name":"j","note":null,"owner":"","cpu":null,"ids":[],"pull":"if_not_present"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(compact_json(c.job), c.json);
    EXPECT_EQ(read_json<Job>(c.json), c.job);
  }
}

TEST(RecordWriter, KeyOnlyReadIsNeverWritten) {
  const Job job = read_json<Job>(R"({"name":"j","seen":true})");
  EXPECT_TRUE(job.seen);
  EXPECT_EQ(compact_json(job), R"({"name":"j","note":null,"cpu":null,"ids":[],"pull":"always"})");
}

TEST(RecordWriter, IndentedAndCompactLayoutsOfTheSameValue) {
  const Job job{{"a"}, "j", std::nullopt, std::nullopt, {}, {{"k", "v"}}, {}, PullPolicy::Always, false};
  JsonWriter indented;
  write_value(indented, job);
  EXPECT_EQ(indented.text(), "{\n  \"name\": \"j\",\n  \"note\": null,\n  \"tags\": [\n    \"a\"\n  ],\n"
                             "  \"cpu\": null,\n  \"labels\": {\n    \"k\": \"v\"\n  },\n  \"ids\": [],\n"
                             "  \"pull\": \"always\"\n}");
  EXPECT_EQ(compact_json(job), R"({"name":"j","note":null,"tags":["a"],"cpu":null,"labels":{"k":"v"},"ids":[],)"
                               R"("pull":"always"})");
}

}  // namespace
}  // namespace orvane::spec
