#pragma once
// A parsed document as a flat tree of nodes in document order, independent of the text format
// that produced it: a format reader (YAML, JSON) builds it once, the record reader walks it.
// Read-only after building, so any number of readers may walk one document at the same time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::spec {

// Line and column from 1, counted in characters; {0, 0} when a failure has no position. JSON counts
// bytes, and an error at the end of its input stands after the last byte (column 0 on an empty line).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

// Alias: a reference to an earlier node. Error: where the text could not be read; a terminal
// error is the last node of the document and every collection still open then ends with it.
enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping, Alias, Error };

// Plain is the only style whose text is open to resolution as null, boolean or number.
enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// The tags the readers act on: local ones (written "!name") and the standard null, boolean,
// integer and float tags. Every other tag is Other and is ignored.
enum class NodeTag : std::uint8_t { None, Local, Null, Bool, Int, Float, Other };

using NodeId = std::uint32_t;

class Document {
 public:
  // Building, in document order. A collection's children are the nodes added between its
  // open() and the matching close(); a mapping's children alternate key, value.
  void add_scalar(std::string_view text, ScalarStyle style, NodeTag tag, std::string_view local_tag,
                  Position position);
  NodeId open(NodeKind kind, NodeTag tag, std::string_view local_tag, Position position);
  // end: where the collection's closing bracket stands; without one, its opening position.
  void close();
  void close(Position end);
  void add_alias(NodeId target, Position position);
  // The message is shown as it is, followed by the position when it has one. A terminal error
  // closes every open collection; nothing may be added after it.
  void add_error(std::string_view message, Position position, bool terminal);

  // Reading. Ids run from 0 (the root) to size() - 1 in document order.
  NodeId size() const { return static_cast<NodeId>(nodes_.size()); }
  NodeKind kind(NodeId id) const { return nodes_[id].kind; }
  ScalarStyle style(NodeId id) const { return nodes_[id].style; }
  NodeTag tag(NodeId id) const { return nodes_[id].tag; }
  // The name of a local tag without its "!" ("!" itself for a lone "!").
  std::string_view local_tag(NodeId id) const;
  // A scalar's text, or an error's message.
  std::string_view text(NodeId id) const;
  Position position(NodeId id) const { return nodes_[id].position; }
  // A collection's closing position (see close); a scalar's own position.
  Position end_position(NodeId id) const { return nodes_[id].end_position; }
  // One past the node's subtree: the next sibling, or the parent's end.
  NodeId end(NodeId id) const { return nodes_[id].end; }
  NodeId alias_target(NodeId id) const { return nodes_[id].aux; }
  // Parse events of a subtree: one per scalar and alias, two per collection.
  std::uint32_t events(NodeId id) const;
  std::uint64_t total_events() const { return total_events_; }
  // True when the document stops at a terminal error, which is then its last node.
  bool ends_in_error() const { return ends_in_error_; }
  NodeId last() const { return size() - 1; }

 private:
  struct Node {
    NodeId end;
    std::uint32_t text_offset;
    std::uint32_t text_size;
    std::uint32_t aux;  // collection: its events; alias: its target
    std::uint32_t tag_offset;
    std::uint32_t tag_size;
    Position position;
    Position end_position;
    NodeKind kind;
    ScalarStyle style;
    NodeTag tag;
  };
  struct Open {
    NodeId id;
    std::uint32_t events;
  };

  // Throws ReadError "document too large" when the node or the text would not fit.
  void make_room(std::size_t text_bytes) const;
  std::uint32_t keep(std::string_view text);
  void count_event(std::uint32_t events);

  std::vector<Node> nodes_;
  std::vector<Open> open_;
  std::string texts_;
  std::uint64_t total_events_ = 0;
  bool ends_in_error_ = false;
};

}  // namespace orvane::spec
