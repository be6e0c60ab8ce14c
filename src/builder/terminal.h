#pragma once
// The full-screen terminal under the build view, written over termios and ANSI sequences: raw
// mode, the alternate screen, a hidden cursor, frames written as the cells that changed since
// the previous one, and keys decoded from the input bytes. Every way out puts the terminal back
// as it was: restore(), the destructor, and the termination signals (the handler restores it,
// then lets the signal take its default course). One Terminal at a time per process; not
// thread-safe. Fails with std::system_error.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cell_buffer.h"

namespace orvane::builder {

enum class KeyCode { Char, Up, Down, Left, Right, Home, End, PageUp, PageDown, Esc, Enter, Other };

// Modifiers are not kept: Ctrl with a letter arrives as that letter, Alt as the key alone.
struct Key {
  KeyCode code = KeyCode::Other;
  char32_t ch = 0;  // for Char
  bool operator==(const Key&) const = default;
};

// Turns input bytes into keys. A sequence split over two reads is joined; an Esc byte that no
// more bytes follow stays pending until flush() says none are coming.
class KeyDecoder {
 public:
  std::vector<Key> feed(std::string_view bytes);
  std::vector<Key> flush();
  bool pending() const { return !pending_.empty(); }

 private:
  std::string pending_;
};

// The bytes that turn the screen showing `previous` into `next` (same area): cursor moves,
// colours and the changed cells only.
std::string frame_diff(const Buffer& previous, const Buffer& next);

class Terminal {
 public:
  // Raw mode on `input`, then the alternate screen and a hidden cursor on `output`, sized from
  // `output`. When a step fails, what was done is undone before the error is thrown.
  Terminal(int input, int output);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // Whether a termination signal has already put the terminal back: the view has nothing left
  // to draw on and ends.
  bool released() const;
  // The current size, taken again on every call: a resize shows in the next frame.
  Rect size() const;
  // Draws `next` (sized by size()); after a resize the screen is cleared and drawn whole.
  void draw(Buffer next);
  // The next key within `wait`; other input is read and dropped.
  std::optional<Key> next_key(std::chrono::milliseconds wait);
  // Leaves raw mode, then the alternate screen, then shows the cursor; throws the first step
  // that failed after trying them all. Later calls do nothing.
  void restore();

 private:
  void write_all(std::string_view bytes);

  int input_;
  int output_;
  bool restored_ = false;
  Buffer previous_{Rect{}};
  KeyDecoder decoder_;
  std::deque<Key> keys_;
};

}  // namespace orvane::builder
