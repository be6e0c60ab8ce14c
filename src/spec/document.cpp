/*
 * Builds a parsed document as one flat, append-only node array. Scalars, aliases and errors are
 * pushed as leaves, and open and close bracket a sequence or mapping. Scalar text, local tags and
 * error messages all go into one shared text buffer, addressed by a 32-bit offset and size. A
 * stack of open collections counts the events under each one, and close writes back where the
 * collection ends and its event total. A terminal error closes every open collection and forbids
 * further additions.
 */
#include "orvane/spec/node.h"

#include <cassert>
#include <limits>

#include "orvane/spec/read_error.h"

namespace orvane::spec {

void Document::make_room(std::size_t text_bytes) const {
  // Ids and text offsets are 32-bit: a text that would pass them is refused, never wrapped.
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The buffer length is subtracted from the limit rather than added to text_bytes, so the check
  // itself cannot overflow; the node check keeps every id below the 32-bit maximum.
  if (nodes_.size() >= kMax || text_bytes > kMax - texts_.size()) throw ReadError("document too large", "", {});
}

std::uint32_t Document::keep(std::string_view text) {
  // The offset is taken before appending, so it points at the first new byte; make_room has
  // already ensured the cast cannot truncate.
  auto offset = static_cast<std::uint32_t>(texts_.size());
  texts_.append(text);
  return offset;
}

void Document::count_event(std::uint32_t events) {
  total_events_ += events;
  // Only the innermost open collection is credited; close passes its count up to the parent.
  if (!open_.empty()) open_.back().events += events;
}

void Document::add_scalar(std::string_view text, ScalarStyle style, NodeTag tag,
                          std::string_view local_tag, Position position) {
  assert(!ends_in_error_);
  // Tag and text are checked together before anything is kept, so a refusal leaves the buffer
  // unchanged.
  make_room(text.size() + local_tag.size());
  NodeId id = size();
  // An empty tag is stored as offset 0 and size 0, which local_tag turns into an empty view.
  std::uint32_t tag_offset = local_tag.empty() ? 0 : keep(local_tag);
  nodes_.push_back({id + 1, keep(text), static_cast<std::uint32_t>(text.size()), 0, tag_offset,
                    static_cast<std::uint32_t>(local_tag.size()), position, position, NodeKind::Scalar, style, tag});
  count_event(1);
}

NodeId Document::open(NodeKind kind, NodeTag tag, std::string_view local_tag, Position position) {
  assert(!ends_in_error_ && (kind == NodeKind::Sequence || kind == NodeKind::Mapping));
  make_room(local_tag.size());
  NodeId id = size();
  std::uint32_t tag_offset = local_tag.empty() ? 0 : keep(local_tag);
  nodes_.push_back({id + 1, 0, 0, 0, tag_offset, static_cast<std::uint32_t>(local_tag.size()), position, position,
                    kind, ScalarStyle::Plain, tag});
  open_.push_back({id, 0});
  return id;
}

void Document::close() {
  assert(!open_.empty());
  // Without an explicit end, the collection's end position is its start position.
  close(nodes_[open_.back().id].position);
}

void Document::close(Position end) {
  assert(!open_.empty());
  Open done = open_.back();
  open_.pop_back();
  nodes_[done.id].end = size();
  nodes_[done.id].end_position = end;
  // Plus two for the collection's own start and end events: a sequence of two scalars gets 2 + 2 =
  // 4, and its parent is credited 4.
  nodes_[done.id].aux = done.events + 2;
  // Only 2 here, because the children were already added to the total as they arrived.
  total_events_ += 2;
  if (!open_.empty()) open_.back().events += done.events + 2;
}

void Document::add_alias(NodeId target, Position position) {
  assert(!ends_in_error_ && target < size());
  make_room(0);
  NodeId id = size();
  nodes_.push_back(
      {id + 1, 0, 0, target, 0, 0, position, position, NodeKind::Alias, ScalarStyle::Plain, NodeTag::None});
  count_event(1);
}

void Document::add_error(std::string_view message, Position position, bool terminal) {
  assert(!ends_in_error_);
  make_room(message.size());
  NodeId id = size();
  nodes_.push_back({id + 1, keep(message), static_cast<std::uint32_t>(message.size()), 0, 0, 0, position, position,
                    NodeKind::Error, ScalarStyle::Plain, NodeTag::None});
  // An error is a leaf that counts no event; events() reports 0 for it.
  if (!terminal) return;
  // The flag is set first, then every open collection is closed at its start position.
  ends_in_error_ = true;
  while (!open_.empty()) close();
}

std::string_view Document::local_tag(NodeId id) const {
  const Node& node = nodes_[id];
  return std::string_view(texts_).substr(node.tag_offset, node.tag_size);
}

std::string_view Document::text(NodeId id) const {
  const Node& node = nodes_[id];
  return std::string_view(texts_).substr(node.text_offset, node.text_size);
}

std::uint32_t Document::events(NodeId id) const {
  const Node& node = nodes_[id];
  switch (node.kind) {
    case NodeKind::Sequence:
    case NodeKind::Mapping:
      return node.aux;
    case NodeKind::Error:
      return 0;
    default:
      return 1;
  }
}

}  // namespace orvane::spec
