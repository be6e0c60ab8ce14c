/*
 * ReadContext walks a parsed Document node by node, turning scalars into typed values and throwing
 * a ReadError with a path and position at the first mismatch. Its conversion mode picks the rules.
 * Every mode but Loose classifies scalars through classify, while Loose reads YAML text more
 * freely and meters alias replay against a budget. PathScope and NestScope track the key and index
 * path and the open container for messages, and NestScope also bounds the depth. BufferedScope
 * switches to Buffered conversion while buffered content is read, pinning where faults are
 * reported. The read_value overloads and the detail helpers are what record readers call.
 */
#include "orvane/spec/record_reader.h"

#include "scalar_forms.h"

namespace orvane::spec {
namespace {

// Raised when a local tag meets classify or buffer_value.
constexpr std::string_view kEnumInput = "untagged and internally tagged enums do not support enum input";

// For example, 1 gives "1 element" and 3 gives "3 elements".
std::string element_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

// Returns names.size() when the name is absent; callers compare against that.
std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

}  // namespace

// ["a"] gives `a`, ["a","b"] gives `a` or `b`, and ["a","b","c"] gives one of `a`, `b`, `c`. An
// empty list gives an empty string.
std::string name_list(std::span<const std::string_view> names) {
  std::string text;
  if (names.size() >= 3) text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += names.size() == 2 ? " or " : ", ";
    text += '`';
    text += names[i];
    text += '`';
  }
  return text;
}

// budget_ allows kReplayFactor times the document's event count in replayed alias events. form_ is
// Json only when reading starts in Json conversion.
ReadContext::ReadContext(const Document& document, Conversion start)
    : document_(document),
      conversion_(start),
      form_(start == Conversion::Json ? ReadError::Form::Json : ReadError::Form::Yaml),
      budget_(kReplayFactor * document.total_events()) {}

// Always throws; every fail helper below ends here.
void ReadContext::raise(std::string message, std::string path, Position at) const {
  throw ReadError(std::move(message), std::move(path), at, form_);
}

// Every reader calls this first. An alias yields its target, and an Error node throws with the
// message and position recorded for it. Only Loose conversion charges the target's event count
// against budget_, once per resolution. For example, ten resolutions of an alias to a 100-event
// anchor charge 1000.
NodeId ReadContext::resolve(NodeId id) {
  switch (document_.kind(id)) {
    case NodeKind::Alias: {
      NodeId target = document_.alias_target(id);
      if (conversion_ == Conversion::Loose) {
        // Every replayed event counts, so nested or repeated aliases cannot multiply work unchecked.
        replayed_ += document_.events(target);
        // Raised with no path and no position, so the YAML form shows the bare message.
        if (replayed_ > budget_) raise("repetition limit exceeded", "", {});
      }
      return target;
    }
    case NodeKind::Error:
      raise(std::string(document_.text(id)), "", document_.position(id));
    default:
      return id;
  }
}

// Keys join with dots and indexes go in brackets. The segments steps, [0], id give "steps[0].id",
// and a key in first place gets no leading dot. size lets a pinned location render a shorter
// prefix of the path.
std::string ReadContext::path_text(std::size_t size) const {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const Segment& s = path_[i];
    if (s.is_index) {
      text += '[' + std::to_string(s.index) + ']';
    } else {
      if (i > 0) text += '.';
      text += s.key;
    }
  }
  return text;
}

// Inside a BufferedScope, fixed_ is set and every fault is reported at the pinned path prefix and
// position, not at the failing node.
void ReadContext::fail(std::string message, Position at) const {
  if (fixed_) raise(std::move(message), path_text(fixed_->path_size), fixed_->position);
  raise(std::move(message), path_text(path_.size()), at);
}

void ReadContext::fail_at(std::string message, NodeId node) const {
  fail(std::move(message), document_.position(node));
}

// For example: "invalid type: map, expected a string".
void ReadContext::fail_type(NodeId node, std::string_view expecting) {
  std::string message = "invalid type: " + unexpected(node) + ", expected ";
  message += expecting;
  fail_at(std::move(message), node);
}

void ReadContext::fail_value(std::string_view unexpected, std::string_view expecting, NodeId node) const {
  std::string message = "invalid value: ";
  message += unexpected;
  message += ", expected ";
  message += expecting;
  fail_at(std::move(message), node);
}

// Describes a node's content for "invalid type" messages, following the same tag-then-text
// resolution as classify. An explicit tag whose text does not match throws the "invalid value"
// fault instead of returning a description.
std::string ReadContext::unexpected(NodeId node) {
  node = resolve(node);
  switch (document_.kind(node)) {
    case NodeKind::Sequence:
      return "sequence";
    case NodeKind::Mapping:
      return "map";
    default:
      break;
  }
  if (json()) return unexpected_json(node);
  std::string_view text = document_.text(node);
  switch (document_.tag(node)) {
    case NodeTag::Null:
      if (!is_null_word(text)) fail_value(string_text(text), "null", node);
      return "unit value";
    case NodeTag::Bool:
      if (auto b = boolean_word(text)) return *b ? "boolean `true`" : "boolean `false`";
      fail_value(string_text(text), "a boolean", node);
    case NodeTag::Int:
      if (auto i = integer_form(text)) return integer_text(*i);
      fail_value(string_text(text), "an integer", node);
    case NodeTag::Float:
      if (auto f = number_form(text)) return float_text(*f);
      fail_value(string_text(text), "a float", node);
    default:
      break;
  }
  if (document_.style(node) != ScalarStyle::Plain) return string_text(text);
  if (text.empty() || is_null_word(text)) return "unit value";
  if (auto b = boolean_word(text)) return *b ? "boolean `true`" : "boolean `false`";
  if (auto i = integer_form(text)) return integer_text(*i);
  if (auto f = number_form(text)) return float_text(*f);
  return string_text(text);
}

// Maps a node to a Value. Collections are mapped by kind. Scalars are mapped by their explicit tag
// first, then plain text is tried in the order null, boolean, integer, float, string. Quoted
// scalars and the Other tag are strings. An integer beyond u64 or below i64 throws, with
// big_integer_expecting as the expected wording.
Value ReadContext::classify(NodeId node, std::string_view big_integer_expecting) {
  node = resolve(node);
  switch (document_.kind(node)) {
    case NodeKind::Sequence:
      return Value{.kind = ValueKind::Sequence, .text = {}};
    case NodeKind::Mapping:
      return Value{.kind = ValueKind::Mapping, .text = {}};
    default:
      break;
  }
  std::string_view text = document_.text(node);
  auto integer = [&](const IntegerForm& form) -> Value {
    Value v;
    if (fits_u64(form)) {
      v.kind = ValueKind::Unsigned;
      v.unsigned_value = static_cast<std::uint64_t>(form.magnitude);
    } else if (fits_negative_i64(form)) {
      v.kind = ValueKind::Signed;
      // Negated in 128 bits so a magnitude of 2^63 becomes INT64_MIN without overflow.
      v.signed_value = static_cast<std::int64_t>(-static_cast<__int128>(form.magnitude));
    } else {
      std::string message = "invalid type: " + integer_text(form) + ", expected ";
      message += big_integer_expecting;
      fail_at(std::move(message), node);
    }
    return v;
  };
  Value v;
  v.text = text;
  switch (document_.tag(node)) {
    case NodeTag::Local:
      // fail_at and fail_value throw, so no tag case below runs after a failed one.
      fail_at(std::string(kEnumInput), node);
    case NodeTag::Null:
      if (!is_null_word(text)) fail_value(string_text(text), "null", node);
      return v;
    case NodeTag::Bool:
      if (auto b = boolean_word(text)) {
        v.kind = ValueKind::Bool;
        v.boolean = *b;
        return v;
      }
      fail_value(string_text(text), "a boolean", node);
    case NodeTag::Int:
      if (auto i = integer_form(text)) return integer(*i);
      fail_value(string_text(text), "an integer", node);
    case NodeTag::Float:
      if (auto f = number_form(text)) {
        v.kind = ValueKind::Float;
        v.float_value = *f;
        return v;
      }
      fail_value(string_text(text), "a float", node);
    case NodeTag::Other:
      v.kind = ValueKind::String;
      return v;
    case NodeTag::None:
      break;
  }
  if (document_.style(node) != ScalarStyle::Plain) {
    v.kind = ValueKind::String;
  } else if (text.empty() || is_null_word(text)) {
    v.kind = ValueKind::Null;
  } else if (auto b = boolean_word(text)) {
    v.kind = ValueKind::Bool;
    v.boolean = *b;
  } else if (auto i = integer_form(text)) {
    // integer() builds a fresh Value, so the text has to be set again.
    v = integer(*i);
    v.text = text;
  } else if (auto f = number_form(text)) {
    v.kind = ValueKind::Float;
    v.float_value = *f;
  } else {
    v.kind = ValueKind::String;
  }
  return v;
}

// True for a plain scalar with no text, whatever its tag; a quoted "" is not empty.
bool ReadContext::is_empty_value(NodeId node) {
  node = resolve(node);
  return document_.kind(node) == NodeKind::Scalar && document_.style(node) == ScalarStyle::Plain &&
         document_.text(node).empty();
}

// Outside Loose, a scalar is absent exactly when classify gives Null. In Loose, an explicit Null
// tag counts once its text is checked, and an untagged plain empty scalar or null word counts. Any
// other tag does not count.
bool ReadContext::is_absent(NodeId node) {
  node = resolve(node);
  if (document_.kind(node) != NodeKind::Scalar) return false;
  if (conversion_ != Conversion::Loose) return classify(node).kind == ValueKind::Null;
  std::string_view text = document_.text(node);
  switch (document_.tag(node)) {
    case NodeTag::Null:
      if (!is_null_word(text)) fail_value(string_text(text), "null", node);
      return true;
    case NodeTag::None:
      return document_.style(node) == ScalarStyle::Plain && (text.empty() || is_null_word(text));
    default:
      return false;  // any other tag makes even an empty scalar a value
  }
}

// Outside Loose only scalars classified as strings pass, so a plain 42 fails. Loose takes any
// scalar's text as written, so 42 reads as "42".
std::string_view ReadContext::read_text(NodeId node) {
  node = resolve(node);
  if (conversion_ != Conversion::Loose) {
    Value v = classify(node);
    if (v.kind != ValueKind::String) fail_type(node, "a string");
    return v.text;
  }
  if (document_.kind(node) != NodeKind::Scalar) fail_type(node, "a string");
  return document_.text(node);
}

namespace {

// Booleans and numbers are read from plain scalars, or from a literal block with their own tag.
bool open_to_resolution(const Document& document, NodeId node, NodeTag tag) {
  if (document.kind(node) != NodeKind::Scalar) return false;
  ScalarStyle style = document.style(node);
  // Any other style, such as a quoted scalar, never resolves to a boolean or a number.
  return style == ScalarStyle::Plain || (style == ScalarStyle::Literal && document.tag(node) == tag);
}

}  // namespace

// In Loose, a plain scalar, or a literal block tagged Bool, must hold a boolean word. Everything
// else reaches fail_type.
bool ReadContext::read_bool(NodeId node) {
  node = resolve(node);
  if (conversion_ != Conversion::Loose) {
    Value v = classify(node);
    if (v.kind == ValueKind::Bool) return v.boolean;
  } else if (open_to_resolution(document_, node, NodeTag::Bool)) {
    if (auto b = boolean_word(document_.text(node))) return *b;
  }
  fail_type(node, "a boolean");
}

// max bounds the target width. For example, 300 read as u8 fails as "invalid value: 300, expected
// u8", and a negative number fails the same way with its signed text. In Loose, only forms that
// fit u64 are taken, so a negative number falls through to fail_type.
std::uint64_t ReadContext::read_unsigned(NodeId node, std::uint64_t max, std::string_view type_name) {
  node = resolve(node);
  if (conversion_ != Conversion::Loose) {
    Value v = classify(node);
    if (v.kind == ValueKind::Unsigned && v.unsigned_value <= max) return v.unsigned_value;
    if (v.kind == ValueKind::Unsigned) fail_value(integer_text(v.unsigned_value), type_name, node);
    if (v.kind == ValueKind::Signed) fail_value(integer_text(v.signed_value), type_name, node);
  } else if (open_to_resolution(document_, node, NodeTag::Int)) {
    if (auto form = integer_form(document_.text(node)); form && fits_u64(*form)) {
      auto value = static_cast<std::uint64_t>(form->magnitude);
      if (value > max) fail_value(integer_text(value), type_name, node);
      return value;
    }
  }
  fail_type(node, type_name);
}

// Outside Loose, integers also widen to double, and values above 2^53 may round. Loose reads
// number_form from a plain scalar, or from a literal block tagged Float.
double ReadContext::read_f64(NodeId node) {
  node = resolve(node);
  if (conversion_ != Conversion::Loose) {
    Value v = classify(node);
    if (v.kind == ValueKind::Float) return v.float_value;
    if (v.kind == ValueKind::Unsigned) return static_cast<double>(v.unsigned_value);
    if (v.kind == ValueKind::Signed) return static_cast<double>(v.signed_value);
  } else if (open_to_resolution(document_, node, NodeTag::Float)) {
    if (auto f = number_form(document_.text(node))) return *f;
  }
  fail_type(node, "f64");
}

// Buffered and Json conversion have their own forms. Otherwise the value is named either by a
// scalar's text, or by a local tag over a plain scalar that is empty or a null word. Sequences and
// maps are refused in both cases.
std::size_t ReadContext::read_enum(NodeId node, std::span<const std::string_view> names) {
  node = resolve(node);
  if (conversion_ == Conversion::Buffered) return read_enum_buffered(node, names);
  if (conversion_ == Conversion::Json) return read_enum_json(node, names);
  NodeKind kind = document_.kind(node);
  auto unknown = [&](std::string_view name) {
    fail_at("unknown variant `" + std::string(name) + "`, expected " + name_list(names), node);
  };
  if (document_.tag(node) == NodeTag::Local) {
    // The tag names the value; what it tags must be empty.
    std::string_view name = document_.local_tag(node);
    std::size_t index = find_name(names, name);
    if (index == names.size()) unknown(name);
    if (kind == NodeKind::Sequence) fail_at("invalid type: sequence, expected unit", node);
    if (kind == NodeKind::Mapping) fail_at("invalid type: map, expected unit", node);
    std::string_view text = document_.text(node);
    if (document_.style(node) != ScalarStyle::Plain || !(text.empty() || is_null_word(text))) {
      fail_value(string_text(text), "null", node);
    }
    return index;
  }
  if (kind == NodeKind::Sequence) fail_at("invalid type: sequence, expected a YAML tag starting with '!'", node);
  if (kind == NodeKind::Mapping) fail_at("invalid type: map, expected a YAML tag starting with '!'", node);
  // An untagged scalar's text, in any style, is looked up as it is.
  std::size_t index = find_name(names, document_.text(node));
  if (index == names.size()) unknown(document_.text(node));
  return index;
}

// Buffered content accepts a string naming the value, or a one-pair map. The map's key is the name
// or a numeric index, and its value is null or an empty map. For example, {1: null} picks
// names[1], while {5: null} with three names fails with "variant index 0 <= i < 3".
std::size_t ReadContext::read_enum_buffered(NodeId node, std::span<const std::string_view> names) {
  Value v = classify(node);
  auto by_name = [&](std::string_view name, NodeId at) {
    std::size_t index = find_name(names, name);
    if (index == names.size()) {
      fail_at("unknown variant `" + std::string(name) + "`, expected " + name_list(names), at);
    }
    return index;
  };
  if (v.kind == ValueKind::String) return by_name(v.text, node);
  if (v.kind != ValueKind::Mapping) fail_type(node, "string or map");
  NodeId key = node + 1;
  // node + 1 is the first key and end(key) is its value. end(value) must equal the end of the map,
  // so exactly one pair exists.
  if (key == document_.end(node) || document_.end(document_.end(key)) != document_.end(node)) {
    fail_at("invalid value: map, expected map with a single key", node);
  }
  NodeId value = document_.end(key);
  Value k = classify(key);
  std::size_t index = 0;
  if (k.kind == ValueKind::String) {
    index = by_name(k.text, key);
  } else if (k.kind == ValueKind::Unsigned) {
    if (k.unsigned_value >= names.size()) {
      fail_value(integer_text(k.unsigned_value), "variant index 0 <= i < " + std::to_string(names.size()), key);
    }
    index = static_cast<std::size_t>(k.unsigned_value);
  } else {
    fail_type(key, "variant identifier");
  }
  NodeId content = resolve(value);
  Value c = classify(content);
  // A map is empty when its end is the id right after it.
  bool empty_map = c.kind == ValueKind::Mapping && document_.end(content) == content + 1;
  if (c.kind != ValueKind::Null && !empty_map) fail_type(content, "unit");
  return index;
}

// Checks a whole subtree before buffering without building anything. Scalars are classified, so an
// oversized integer fails with big_integer_expecting. Local-tagged collections are refused, and
// keys and values are checked with "any value". Returns the resolved node, which callers store.
// NestScope counts depth here only outside Buffered conversion.
NodeId ReadContext::buffer_value(NodeId node, std::string_view big_integer_expecting) {
  node = resolve(node);
  NodeKind kind = document_.kind(node);
  if (kind == NodeKind::Scalar) {
    classify(node, big_integer_expecting);
    return node;
  }
  if (document_.tag(node) == NodeTag::Local) fail_at(std::string(kEnumInput), node);
  NestScope nest(*this, node);
  if (kind == NodeKind::Sequence) {
    each_element(node, [&](std::size_t, NodeId element) { buffer_value(element, "any value"); });
    return node;
  }
  each_pair(node, [&](NodeId key, NodeId value) {
    NodeId k = buffer_value(key, "any value");
    // A key that is not a scalar pushes an empty path segment.
    PathScope path(*this, document_.kind(k) == NodeKind::Scalar ? document_.text(k) : std::string_view());
    buffer_value(value, "any value");
  });
  return node;
}

std::size_t ReadContext::read_variant_name(NodeId node, std::span<const std::string_view> tag_values) {
  node = resolve(node);
  // JSON names the variant only by a string; YAML by the text of any scalar.
  bool named = json() ? classify(node).kind == ValueKind::String : document_.kind(node) == NodeKind::Scalar;
  if (!named) fail_type(node, "variant identifier");
  std::string_view text = document_.text(node);
  std::size_t index = find_name(tag_values, text);
  if (index == tag_values.size()) {
    fail_at("unknown variant `" + std::string(text) + "`, expected " + name_list(tag_values), node);
  }
  return index;
}

// Finds which variant a tagged value names. In a map, the pair whose string key equals tag_key
// names it, and every other pair is checked and appended to buffer.items as key, then value. In a
// sequence, the first element names it and the rest are buffered, with sequence_form set. A
// missing tag is reported at the collection's end in JSON and at its start in YAML.
std::size_t ReadContext::read_tag(NodeId node, std::string_view expecting, std::string_view tag_key,
                                  std::span<const std::string_view> tag_values, TaggedBuffer& buffer) {
  node = resolve(node);
  NodeKind kind = document_.kind(node);
  auto missing_tag = [&] {
    fail("missing field `" + std::string(tag_key) + "`",
         json() ? document_.end_position(node) : document_.position(node));
  };
  std::optional<std::size_t> variant;
  if (kind == NodeKind::Mapping) {
    NestScope nest(*this, node);
    std::string key_expecting = "a type tag `" + std::string(tag_key) + "` or any other value";
    each_pair(node, [&](NodeId key, NodeId value) {
      NodeId k = buffer_value(key, key_expecting);
      bool is_text = document_.kind(k) == NodeKind::Scalar && classify(k).kind == ValueKind::String;
      if (is_text && document_.text(k) == tag_key) {
        // A second tag pair throws. JSON points at the repeated key and YAML at the map.
        if (variant) fail_at("duplicate field `" + std::string(tag_key) + "`", json() ? k : node);
        PathScope path(*this, tag_key);
        variant = read_variant_name(value, tag_values);
        // The tag pair itself is never buffered.
        return;
      }
      PathScope path(*this, document_.kind(k) == NodeKind::Scalar ? document_.text(k) : std::string_view());
      buffer_value(value, "any value");
      buffer.items.push_back(key);
      buffer.items.push_back(value);
    });
    if (!variant) missing_tag();
    return *variant;
  }
  if (kind == NodeKind::Sequence) {
    NestScope nest(*this, node);
    buffer.sequence_form = true;
    each_element(node, [&](std::size_t index, NodeId element) {
      if (index == 0) {
        variant = read_variant_name(element, tag_values);
      } else {
        buffer_value(element, "any value");
        buffer.items.push_back(element);
      }
    });
    if (!variant) missing_tag();
    return *variant;
  }
  // A local-tagged node is shown as "enum". For any other node, classify runs first, so a scalar
  // whose explicit tag does not match its text fails with its own "invalid value" message.
  std::string shown = "enum";
  if (document_.tag(node) != NodeTag::Local) {
    classify(node);
    shown = unexpected(node);
  }
  fail_at("invalid type: " + shown + ", expected " + std::string(expecting), node);
}

ReadContext::PathScope::PathScope(ReadContext& context, std::string_view key) : context_(context) {
  context_.path_.push_back({key, 0, false});
}

ReadContext::PathScope::PathScope(ReadContext& context, std::size_t index) : context_(context) {
  context_.path_.push_back({{}, index, true});
}

// Depth is counted, and raised at kMaxNesting, only outside Buffered conversion. container_
// records the path length and the collection's position, and the destructor restores the outer
// one.
ReadContext::NestScope::NestScope(ReadContext& context, NodeId collection)
    : context_(context), saved_(context.container_), counted_(context.conversion_ != Conversion::Buffered) {
  if (counted_) {
    if (context_.depth_ == kMaxNesting) {
      context_.raise("recursion limit exceeded", "", context_.document_.position(collection));
    }
    ++context_.depth_;
  }
  context_.container_ = {context_.path_.size(), context_.document_.position(collection)};
}

ReadContext::NestScope::~NestScope() {
  if (counted_) --context_.depth_;
  context_.container_ = saved_;
}

// Switches to Buffered conversion. Unless an outer scope has already pinned a location, it pins
// one: JSON at the end of the tagged node, YAML at the innermost open container. The destructor
// restores both the conversion and the location.
ReadContext::BufferedScope::BufferedScope(ReadContext& context, NodeId tagged)
    : context_(context), saved_conversion_(context.conversion_), saved_fixed_(context.fixed_) {
  context_.conversion_ = Conversion::Buffered;
  if (context_.fixed_) return;
  if (context_.json()) {
    context_.fixed_ = Location{context_.path_.size(), context_.document_.end_position(tagged)};
  } else {
    context_.fixed_ = context_.container_;
  }
}

ReadContext::BufferedScope::~BufferedScope() {
  context_.conversion_ = saved_conversion_;
  context_.fixed_ = saved_fixed_;
}

namespace detail {

// In Buffered conversion a key may be a string name or an unsigned field index. Elsewhere, any
// scalar's text is the name. ref.at keeps the key's position for the unknown-field and index
// faults below.
KeyRef read_key(ReadContext& context, NodeId key) {
  key = context.resolve(key);
  const Document& document = context.document();
  KeyRef ref{{}, std::nullopt, document.position(key)};
  if (context.conversion() == Conversion::Buffered) {
    Value v = context.classify(key);
    if (v.kind == ValueKind::String) {
      ref.name = v.text;
    } else if (v.kind == ValueKind::Unsigned) {
      ref.position = v.unsigned_value;
    } else {
      context.fail_type(key, "field identifier");
    }
    return ref;
  }
  if (document.kind(key) != NodeKind::Scalar) context.fail_type(key, "field identifier");
  ref.name = document.text(key);
  return ref;
}

void fail_unknown_field(ReadContext& context, const KeyRef& key, std::span<const std::string_view> names) {
  context.fail("unknown field `" + std::string(key.name) + "`, expected " + name_list(names), key.at);
}

// key.position must hold a value; only index keys reach this helper.
void fail_field_index(ReadContext& context, const KeyRef& key, std::size_t field_count) {
  context.fail("invalid value: " + integer_text(*key.position) + ", expected field index 0 <= i < " +
                   std::to_string(field_count),
               key.at);
}

// For example, index 1, expecting "struct InitStep" and a count of 2 give "invalid length 1,
// expected struct InitStep with 2 elements".
void fail_too_short(ReadContext& context, std::size_t index, std::string_view expecting, std::size_t field_count,
                    Position at) {
  context.fail("invalid length " + std::to_string(index) + ", expected " + std::string(expecting) + " with " +
                   element_count(field_count),
               at);
}

// For example, a total of 3 and a count of 2 give "invalid length 3, expected 2 elements in
// sequence".
void fail_too_long(ReadContext& context, std::size_t total, std::size_t field_count, Position at) {
  context.fail("invalid length " + std::to_string(total) + ", expected " + element_count(field_count) +
                   " in sequence",
               at);
}

}  // namespace detail

void read_value(ReadContext& context, NodeId node, std::string& out) { out = context.read_text(node); }
void read_value(ReadContext& context, NodeId node, bool& out) { out = context.read_bool(node); }
// Each narrow read passes its type's maximum, so read_unsigned has already thrown for larger
// values and the cast never truncates.
void read_value(ReadContext& context, NodeId node, std::uint8_t& out) {
  out = static_cast<std::uint8_t>(context.read_unsigned(node, 0xff, "u8"));
}
void read_value(ReadContext& context, NodeId node, std::uint16_t& out) {
  out = static_cast<std::uint16_t>(context.read_unsigned(node, 0xffff, "u16"));
}
void read_value(ReadContext& context, NodeId node, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(context.read_unsigned(node, 0xffffffff, "u32"));
}
void read_value(ReadContext& context, NodeId node, std::uint64_t& out) {
  out = context.read_unsigned(node, ~std::uint64_t{0}, "u64");
}
void read_value(ReadContext& context, NodeId node, double& out) { out = context.read_f64(node); }

// Works like the parameter map reader, except that each value must also read as text through
// read_text.
void read_value(ReadContext& context, NodeId node, std::unordered_map<std::string, std::string>& out) {
  node = context.resolve(node);
  const Document& document = context.document();
  out.clear();
  if (document.kind(node) == NodeKind::Mapping) {
    ReadContext::NestScope nest(context, node);
    context.each_pair(node, [&](NodeId key, NodeId value) {
      std::string_view name = context.read_text(key);
      ReadContext::PathScope path(context, name);
      out.insert_or_assign(std::string(name), std::string(context.read_text(value)));
    });
    return;
  }
  if (context.conversion() == Conversion::Loose && context.is_empty_value(node)) return;
  context.fail_type(node, "a map");
}

}  // namespace orvane::spec
