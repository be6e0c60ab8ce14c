/*
 * Turns YAML text into a Document by running libyaml's event parser and adding scalars, aliases
 * and collections as the events arrive. Parser owns the libyaml parser and its current event, and
 * frees each event before fetching the next. parse_yaml reads only the first document: a second
 * document start, or a failure after the first document has ended, sets more_documents instead of
 * adding an error. Anchors, nesting depth and the total size of local tags are tracked as it
 * reads, and too much nesting or too much tag text adds an error and ends reading.
 */
#include "yaml_document.h"

#include <yaml.h>

#include "orvane/spec/record_reader.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace orvane::spec {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // libyaml reads straight from this buffer, so the text must outlive the Parser.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() {
    // The last event is freed before the parser itself.
    clear();
    yaml_parser_delete(&parser_);
  }
  // Copying would free the same libyaml state twice.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event, valid until the next call; nullptr when the parser failed.
  const yaml_event_t* next() {
    clear();
    // After a failed parse has_event_ stays false, so clear never frees an event that was not
    // filled.
    if (!yaml_parser_parse(&parser_, &event_)) return nullptr;
    has_event_ = true;
    return &event_;
  }
  const yaml_parser_t& state() const { return parser_; }

 private:
  void clear() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
  }

  yaml_parser_t parser_;
  yaml_event_t event_;
  bool has_event_ = false;
};

Position position(const yaml_mark_t& mark) {
  return {static_cast<std::uint32_t>(mark.line + 1), static_cast<std::uint32_t>(mark.column + 1)};
}

std::string mark_text(const yaml_mark_t& mark) {
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// The parser's own problem and context, with their positions (none at line 1, column 1).
std::string syntax_error(const yaml_parser_t& parser) {
  std::string text = parser.problem != nullptr ? parser.problem : "unknown YAML error";
  const yaml_mark_t& problem = parser.problem_mark;
  // A mark of 0,0 counts as no mark; the byte offset is then used if it is non-zero.
  bool problem_marked = problem.line != 0 || problem.column != 0;
  if (problem_marked) {
    text += mark_text(problem);
  } else if (parser.problem_offset != 0) {
    text += " at position " + std::to_string(parser.problem_offset);
  }
  if (parser.context != nullptr) {
    text += ", ";
    text += parser.context;
    const yaml_mark_t& context = parser.context_mark;
    bool context_marked = context.line != 0 || context.column != 0;
    // The context position is added only when it differs from the problem position, so it is not
    // repeated.
    if (context_marked && (context.line != problem.line || context.column != problem.column)) {
      text += mark_text(context);
    }
  }
  return text;
}

struct Tag {
  NodeTag tag = NodeTag::None;
  std::string_view local;
};

Tag classify_tag(const yaml_char_t* raw) {
  // No tag means NodeTag::None; "!" alone stays "!", while "!foo" is kept as local "foo".
  if (raw == nullptr) return {};
  std::string_view tag(reinterpret_cast<const char*>(raw));
  if (tag.starts_with('!')) return {NodeTag::Local, tag.size() == 1 ? tag : tag.substr(1)};
  constexpr std::string_view kStandard = "tag:yaml.org,2002:";
  // Only the null, bool, int and float names under the standard prefix are recognised; any other
  // tag, standard or not, is Other.
  if (tag.starts_with(kStandard)) {
    std::string_view name = tag.substr(kStandard.size());
    if (name == "null") return {NodeTag::Null, {}};
    if (name == "bool") return {NodeTag::Bool, {}};
    if (name == "int") return {NodeTag::Int, {}};
    if (name == "float") return {NodeTag::Float, {}};
  }
  return {NodeTag::Other, {}};
}

ScalarStyle scalar_style(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

// For libyaml's NUL-terminated strings; scalar values are built from value and length instead.
std::string_view chars(const yaml_char_t* text) { return reinterpret_cast<const char*>(text); }

}  // namespace

YamlDocument parse_yaml(std::string_view text) {
  YamlDocument result;
  Document& document = result.document;
  Parser parser(text);
  std::unordered_map<std::string, NodeId> anchors;  // a later anchor of the same name wins
  auto anchor = [&](const yaml_char_t* name, NodeId id) {
    // Called before the node is added, so document.size() is the id the anchored node is about to
    // get.
    if (name != nullptr) anchors.insert_or_assign(std::string(chars(name)), id);
  };
  enum class Stage { BeforeDocument, InDocument, AfterDocument } stage = Stage::BeforeDocument;
  // Reading meets every collection at the depth it stands at in the document, so the first one
  // past the limit fails there; stopping at it also spares the parser pathological nesting.
  std::uint32_t open = 0;
  // A %TAG handle expands at every use: local tags kept past the text's own size would let a
  // small text take any amount of memory.
  std::size_t tag_bytes = 0;
  auto tag_of = [&](const yaml_char_t* raw_tag, const yaml_mark_t& mark) -> std::optional<Tag> {
    Tag tag = classify_tag(raw_tag);
    tag_bytes += tag.local.size();
    // Only local tag text is counted: for a 100-byte text, local tags that add up to more than 100
    // bytes stop reading with a fatal error.
    if (tag_bytes <= text.size()) return tag;
    document.add_error("tag expansion exceeds the size of the document", position(mark), true);
    return std::nullopt;
  };
  auto open_collection = [&](NodeKind kind, const yaml_char_t* raw_tag, const yaml_char_t* name,
                             const yaml_mark_t& mark) {
    // The limit is checked before the count goes up, so at most kMaxNesting collections are open
    // at once.
    if (open == kMaxNesting) {
      document.add_error("recursion limit exceeded", position(mark), true);
      return false;
    }
    ++open;
    std::optional<Tag> tag = tag_of(raw_tag, mark);
    if (!tag) return false;
    // The anchor is recorded before open for the same reason as for scalars: the size is the new
    // node's id.
    anchor(name, document.size());
    document.open(kind, tag->tag, tag->local, position(mark));
    return true;
  };
  while (true) {
    const yaml_event_t* event = parser.next();
    if (event == nullptr) {
      // A failure after the first document's end counts as more content, not an error; before
      // that, the parser's message is recorded without a position.
      if (stage == Stage::AfterDocument) {
        result.more_documents = true;
      } else {
        document.add_error(syntax_error(parser.state()), {}, true);
      }
      break;
    }
    switch (event->type) {
      case YAML_DOCUMENT_START_EVENT:
        // A second document is not read; only the flag records that it exists.
        if (stage == Stage::AfterDocument) {
          result.more_documents = true;
          return result;
        }
        stage = Stage::InDocument;
        break;
      case YAML_DOCUMENT_END_EVENT:
        stage = Stage::AfterDocument;
        break;
      case YAML_STREAM_END_EVENT:
        if (stage == Stage::BeforeDocument) {
          // A stream with no document still yields one empty plain scalar, so the Document always
          // has a root.
          document.add_scalar({}, ScalarStyle::Plain, NodeTag::None, {}, position(event->start_mark));
        }
        return result;
      case YAML_ALIAS_EVENT: {
        auto found = anchors.find(std::string(chars(event->data.alias.anchor)));
        if (found == anchors.end()) {
          // An unknown alias adds a non-fatal error, and reading goes on.
          document.add_error("unknown anchor", position(event->start_mark), false);
        } else {
          document.add_alias(found->second, position(event->start_mark));
        }
        break;
      }
      case YAML_SCALAR_EVENT: {
        const auto& scalar = event->data.scalar;
        std::optional<Tag> tag = tag_of(scalar.tag, event->start_mark);
        // The tag limit error has already been recorded, so the partial result is returned.
        if (!tag) return result;
        anchor(scalar.anchor, document.size());
        document.add_scalar(std::string_view(reinterpret_cast<const char*>(scalar.value), scalar.length),
                            scalar_style(scalar.style), tag->tag, tag->local, position(event->start_mark));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        if (!open_collection(NodeKind::Sequence, event->data.sequence_start.tag,
                             event->data.sequence_start.anchor, event->start_mark)) {
          return result;
        }
        break;
      case YAML_MAPPING_START_EVENT:
        if (!open_collection(NodeKind::Mapping, event->data.mapping_start.tag, event->data.mapping_start.anchor,
                             event->start_mark)) {
          return result;
        }
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        // Each end event closes the collection its start opened, keeping open equal to the current
        // depth.
        --open;
        document.close();
        break;
      default:
        break;
    }
  }
  // Reached only after the loop breaks on a parser failure.
  return result;
}

}  // namespace orvane::spec
