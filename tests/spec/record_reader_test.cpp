// The record reader over documents built by hand, in the shapes a syntax error leaves behind.
// Asserts stay on here: the reader's templates are instantiated in this file for its own record.
#undef NDEBUG

#include <gtest/gtest.h>

#include <string>

#include "orvane/spec/node.h"
#include "orvane/spec/read_error.h"
#include "orvane/spec/record_reader.h"

namespace orvane::spec {
namespace {

struct Pair {
  std::string name;
};

const RecordDescription<Pair>& describe(std::type_identity<Pair>) {
  static constexpr Field<Pair> kFields[] = {field<&Pair::name>("name")};
  static constexpr RecordDescription<Pair> kRecord{"struct Pair", kFields};
  return kRecord;
}

std::string error_reading(const Document& document) {
  ReadContext context(document);
  Pair out;
  try {
    read_value(context, 0, out);
  } catch (const ReadError& e) {
    return e.what();
  }
  return "read";
}

// "{[1mina}": the error breaks the mapping's only pair off inside its key, a sequence.
TEST(RecordReader, PairBrokenOffInsideItsKeyFailsAtTheKey) {
  Document document;
  document.open(NodeKind::Mapping, NodeTag::None, {}, {1, 1});
  document.open(NodeKind::Sequence, NodeTag::None, {}, {1, 2});
  document.add_scalar("1mina", ScalarStyle::Plain, NodeTag::None, {}, {1, 3});
  document.add_error("did not find expected ',' or ']'", {1, 8}, true);
  EXPECT_EQ(error_reading(document), "invalid type: sequence, expected field identifier at line 1 column 2");
}

TEST(RecordReader, PairBrokenOffAfterItsKeyFailsWithTheSyntaxError) {
  Document document;
  document.open(NodeKind::Mapping, NodeTag::None, {}, {1, 1});
  document.add_scalar("name", ScalarStyle::Plain, NodeTag::None, {}, {1, 2});
  document.add_error("did not find expected ',' or '}'", {1, 6}, true);
  EXPECT_EQ(error_reading(document), "did not find expected ',' or '}' at line 1 column 6");
}

}  // namespace
}  // namespace orvane::spec
