#pragma once
// The record reader: reads typed records from a Document, driven by record descriptions (keys in
// declaration order, each with its type and its presence; defaults are the record's member
// initialisers), the tables the record writer (record_writer.h) writes records by too. It owns the
// rules every strict record reader shares: unknown, repeated and missing keys, the name lists, the
// texts of unexpected values, the nesting and alias limits, the two-stage reading of tagged records
// and the location of each failure.
// A ReadContext serves one reading on one thread; failures are thrown as ReadError.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/spec/node.h"
#include "orvane/spec/read_error.h"

namespace orvane::spec {

// How scalars become values. Loose: a record read directly from YAML, where a text field takes the
// text of any scalar. Buffered: the fields of a tagged record once its tag is known, where a plain
// scalar that reads as null, boolean or number is only that (a plain 8080 is no text). Json: a
// record read directly from JSON, whose scalars carry their JSON type as a standard tag (strings are
// quoted): values convert as in Buffered, null is only ever absent, every record also takes the
// array form, and an enumeration value is a string or an object {"name": null}. A tagged record read
// from JSON buffers its fields like one from YAML, keeping the JSON wording and positions.
enum class Conversion : std::uint8_t { Loose, Buffered, Json };

// A node as the buffered reading classifies it.
enum class ValueKind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Sequence, Mapping };
struct Value {
  ValueKind kind = ValueKind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string_view text;
};

// Where a failure is reported: the first path_size segments of the key path and a position.
struct Location {
  std::size_t path_size = 0;
  Position position;
};

// Nesting: at most this many sequences and mappings open at once, the root included.
inline constexpr std::uint32_t kMaxNesting = 128;
// Aliases may replay at most this many times the document's own parse events.
inline constexpr std::uint64_t kReplayFactor = 100;

class ReadContext {
 public:
  // start: Loose for a YAML document, Json for a JSON one.
  explicit ReadContext(const Document& document, Conversion start = Conversion::Loose);
  ReadContext(const ReadContext&) = delete;
  ReadContext& operator=(const ReadContext&) = delete;

  const Document& document() const { return document_; }
  Conversion conversion() const { return conversion_; }
  bool json() const { return form_ == ReadError::Form::Json; }

  // The node an id stands for. An alias is followed, its replayed events charged against the
  // budget ("repetition limit exceeded"); an error node raises its error.
  NodeId resolve(NodeId id);

  [[noreturn]] void fail(std::string message, Position at) const;
  [[noreturn]] void fail_at(std::string message, NodeId node) const;
  // "invalid type: {unexpected}, expected {expecting}" / "invalid value: ..." at the node.
  [[noreturn]] void fail_type(NodeId node, std::string_view expecting);
  [[noreturn]] void fail_value(std::string_view unexpected, std::string_view expecting, NodeId node) const;
  // The text of a node as an unexpected value ("unit value", "integer `1`", string "yes", ...).
  // A standard type tag on text of another kind raises its invalid-value failure instead.
  std::string unexpected(NodeId node);
  // The node read as a buffered value; raises what buffering refuses (local tags, integers
  // beyond 64 bits, standard tags on text of another kind). big_integer_expecting names what
  // an integer beyond 64 bits was expected to be.
  Value classify(NodeId node, std::string_view big_integer_expecting = "any value");

  // Scalars. Each resolves the id first.
  bool is_empty_value(NodeId node);  // a plain scalar with the empty text
  bool is_absent(NodeId node);       // what an optional value reads as "none"
  std::string_view read_text(NodeId node);
  bool read_bool(NodeId node);
  std::uint64_t read_unsigned(NodeId node, std::uint64_t max, std::string_view type_name);
  double read_f64(NodeId node);
  // The position of the name in names, or a failure listing all of them.
  std::size_t read_enum(NodeId node, std::span<const std::string_view> names);
  // Stage one of a tagged record: finds the variant by the tag key and buffers the other pairs
  // (flat key, value) or, for the sequence form, the elements after the tag.
  struct TaggedBuffer {
    bool sequence_form = false;
    std::vector<NodeId> items;
  };
  std::size_t read_tag(NodeId node, std::string_view expecting, std::string_view tag_key,
                       std::span<const std::string_view> tag_values, TaggedBuffer& buffer);

  // Key path of the value being read; a segment lives while its scope does.
  class [[nodiscard]] PathScope {
   public:
    PathScope(ReadContext& context, std::string_view key);
    PathScope(ReadContext& context, std::size_t index);
    ~PathScope() { context_.path_.pop_back(); }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;

   private:
    ReadContext& context_;
  };
  // Entering a sequence or mapping: checks the nesting limit and makes it the container that
  // the fields of a tagged record inside it report their failures at.
  class [[nodiscard]] NestScope {
   public:
    NestScope(ReadContext& context, NodeId collection);
    ~NestScope();
    NestScope(const NestScope&) = delete;
    NestScope& operator=(const NestScope&) = delete;

   private:
    ReadContext& context_;
    Location saved_;
    bool counted_;
  };
  // Reading the fields of a tagged record from its buffer: Buffered conversion, no further
  // nesting or replay accounting, failures at the container outside the tagged record (in JSON, at
  // the tagged record's closing bracket).
  class [[nodiscard]] BufferedScope {
   public:
    BufferedScope(ReadContext& context, NodeId tagged);
    ~BufferedScope();
    BufferedScope(const BufferedScope&) = delete;
    BufferedScope& operator=(const BufferedScope&) = delete;

   private:
    ReadContext& context_;
    Conversion saved_conversion_;
    std::optional<Location> saved_fixed_;
  };

  // Calls f(key, value) for each pair of a mapping, f(index, element) for each element of a
  // sequence, in document order (ids unresolved).
  template <class F>
  void each_pair(NodeId mapping, F&& f);
  template <class F>
  void each_element(NodeId sequence, F&& f);

 private:
  struct Segment {
    std::string_view key;
    std::size_t index = 0;
    bool is_index = false;
  };

  std::string path_text(std::size_t size) const;
  NodeId buffer_value(NodeId node, std::string_view big_integer_expecting);  // resolved node
  std::size_t read_variant_name(NodeId node, std::span<const std::string_view> tag_values);
  std::size_t read_enum_buffered(NodeId node, std::span<const std::string_view> names);
  std::size_t read_enum_json(NodeId node, std::span<const std::string_view> names);
  std::string unexpected_json(NodeId node);
  [[noreturn]] void raise(std::string message, std::string path, Position at) const;

  const Document& document_;
  Conversion conversion_;
  ReadError::Form form_;
  std::vector<Segment> path_;
  std::uint32_t depth_ = 0;
  std::uint64_t replayed_ = 0;
  std::uint64_t budget_;
  Location container_;
  std::optional<Location> fixed_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// ---- Record descriptions ----
// One table per record, read by the reader below and written by record_writer.h.

// What a record does with a key that is none of its own.
enum class OtherKeys : std::uint8_t { Refuse, Ignore };

// How a key takes part. Optional: it may be left out of a document, and it is always written, an
// absent value as null. Required: a document must give it. OmitEmpty: it may be left out, and it
// is left out of what is written while its value is empty (an absent optional, an empty list or map).
enum class Presence : std::uint8_t { Optional, Required, OmitEmpty };
inline constexpr Presence kRequired = Presence::Required;
inline constexpr Presence kOmitEmpty = Presence::OmitEmpty;

// What kOmitEmpty may mark: an optional, or a collection.
template <class T>
concept CanBeEmpty = requires(const T& value) { value.has_value(); } || requires(const T& value) { value.empty(); };

class ValueWriter;

template <class R>
struct Field {
  std::string_view key;
  void (*read)(ReadContext&, NodeId, R&);
  // Writes the key and its value as the presence says; none for a key that is only read.
  void (*write)(ValueWriter&, const Field&, const R&) = nullptr;
  Presence presence = Presence::Optional;

  constexpr bool required() const { return presence == Presence::Required; }
};

template <class R>
struct RecordDescription {
  std::string_view expecting;  // "struct ImageSpec", "struct variant ScaleSpec::Fixed"
  std::span<const Field<R>> fields;
  OtherKeys other_keys = OtherKeys::Refuse;
};

template <auto Member>
struct MemberOf;
template <class R, class T, T R::*Member>
struct MemberOf<Member> {
  using Record = R;
};

// The field of key `key` stored in Member, or in the member of it that Path leads to, read by the
// read_value and written by the write_value overload of its type.
template <auto Member, auto... Path>
constexpr Field<typename MemberOf<Member>::Record> field(std::string_view key,
                                                         Presence presence = Presence::Optional) {
  using R = typename MemberOf<Member>::Record;
  using T = std::remove_cvref_t<decltype(((std::declval<R&>().*Member) .* ... .* Path))>;
  if (presence == Presence::OmitEmpty && !CanBeEmpty<T>) throw "kOmitEmpty on a value that is never empty";
  return {key,
          [](ReadContext& context, NodeId node, R& record) {
            read_value(context, node, ((record.*Member) .* ... .* Path));
          },
          [](ValueWriter& writer, const Field<R>& f, const R& record) {
            write_field(writer, f, ((record.*Member) .* ... .* Path));
          },
          presence};
}

template <class R>
void read_record(ReadContext& context, NodeId node, const RecordDescription<R>& description, R& out);

// ---- Tagged records ----

// A record whose tag key names its variant: tag value i names the alternative i of T::variant,
// whose fields are those of describe(std::type_identity<V>) for that alternative V.
template <class T>
struct TaggedDescription {
  std::string_view expecting;  // "internally tagged enum ScaleSpec"
  std::string_view tag_key;
  std::span<const std::string_view> tag_values;  // in the variant's order
};

template <class T>
void read_tagged(ReadContext& context, NodeId node, const TaggedDescription<T>& description, T& out);

// Enumerations take part by an enum_names(std::type_identity<E>) found by argument-dependent
// lookup; records and tagged records by a describe(std::type_identity<R>) returning their description.
template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { enum_names(std::type_identity<E>{}); };
template <class R>
concept DescribedRecord = requires {
  { describe(std::type_identity<R>{}) } -> std::same_as<const RecordDescription<R>&>;
};
template <class T>
concept TaggedRecord = requires {
  { describe(std::type_identity<T>{}) } -> std::same_as<const TaggedDescription<T>&>;
};

// ---- Field values ----

void read_value(ReadContext& context, NodeId node, std::string& out);
void read_value(ReadContext& context, NodeId node, bool& out);
void read_value(ReadContext& context, NodeId node, std::uint8_t& out);
void read_value(ReadContext& context, NodeId node, std::uint16_t& out);
void read_value(ReadContext& context, NodeId node, std::uint32_t& out);
void read_value(ReadContext& context, NodeId node, std::uint64_t& out);
void read_value(ReadContext& context, NodeId node, double& out);
// A repeated key is no error: the later value wins.
void read_value(ReadContext& context, NodeId node, std::unordered_map<std::string, std::string>& out);

template <NamedEnum E>
void read_value(ReadContext& context, NodeId node, E& out) {
  out = static_cast<E>(context.read_enum(node, enum_names(std::type_identity<E>{})));
}

// The record starts from its own defaults, not from the value its holder gives it by default.
template <DescribedRecord R>
void read_value(ReadContext& context, NodeId node, R& out) {
  out = R{};
  read_record(context, node, describe(std::type_identity<R>{}), out);
}

template <TaggedRecord T>
void read_value(ReadContext& context, NodeId node, T& out) {
  read_tagged(context, node, describe(std::type_identity<T>{}), out);
}

template <class T>
void read_value(ReadContext& context, NodeId node, std::optional<T>& out) {
  if (context.is_absent(node)) {
    out.reset();
    return;
  }
  read_value(context, node, out.emplace());
}

template <class T>
void read_value(ReadContext& context, NodeId node, std::vector<T>& out) {
  node = context.resolve(node);
  const Document& document = context.document();
  if (document.kind(node) == NodeKind::Sequence) {
    ReadContext::NestScope nest(context, node);
    out.clear();
    context.each_element(node, [&](std::size_t, NodeId element) { read_value(context, element, out.emplace_back()); });
    return;
  }
  if (context.conversion() == Conversion::Loose && context.is_empty_value(node)) {
    out.clear();
    return;
  }
  context.fail_type(node, "a sequence");
}

// Each element once, in the set's order, whatever the sequence holds.
template <class T>
void read_value(ReadContext& context, NodeId node, std::set<T>& out) {
  std::vector<T> elements;
  read_value(context, node, elements);
  out = std::set<T>(elements.begin(), elements.end());
}

}  // namespace orvane::spec

#include "orvane/spec/record_reader_impl.h"
// field<> makes a writer beside each reader.
#include "orvane/spec/record_writer.h"
