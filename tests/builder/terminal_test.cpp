// The terminal under the build view: keys from input bytes, frames written as the cells that
// changed, wide characters in the cell grid, and raw mode and the alternate screen on a real
// pseudo-terminal, put back on every way out.

#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "orvane/core/unique_fd.h"

namespace orvane::builder {
namespace {

TEST(KeyDecoder, KeysFromBytes) {
  const struct {
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"\x1b[A\x1b[B\x1bOA", {{KeyCode::Up}, {KeyCode::Down}, {KeyCode::Up}}},
      {"\x1b[5~\x1b[6~", {{KeyCode::PageUp}, {KeyCode::PageDown}}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1b[8~", {{KeyCode::Home}, {KeyCode::End}, {KeyCode::Home}, {KeyCode::End}, {KeyCode::Home}, {KeyCode::End}}},
      {"\x1b[1;5A", {{KeyCode::Up}}},  // with a modifier
      {"jkqQ", {{KeyCode::Char, 'j'}, {KeyCode::Char, 'k'}, {KeyCode::Char, 'q'}, {KeyCode::Char, 'Q'}}},
      // Ctrl+C and Ctrl+Q: the letters; Alt+q: q alone.
      {"\x03\x11\x1bq", {{KeyCode::Char, 'c'}, {KeyCode::Char, 'q'}, {KeyCode::Char, 'q'}}},
      {"\r\t\x7f", {{KeyCode::Enter}, {KeyCode::Other}, {KeyCode::Other}}},
      {"\x1b\x1b[A", {{KeyCode::Esc}, {KeyCode::Up}}},
      {"é中", {{KeyCode::Char, 0xe9}, {KeyCode::Char, 0x4e2d}}},
      {"\x1b[<0;5;7M", {{KeyCode::Other}}},  // a mouse report is no key of ours
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    EXPECT_EQ(decoder.feed(c.bytes), c.keys) << c.bytes.substr(1);
    EXPECT_FALSE(decoder.pending());
  }
}

TEST(KeyDecoder, SequencesSplitOverReadsAndALoneEsc) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.feed("\x1b"), std::vector<Key>{});
  EXPECT_EQ(decoder.feed("[6"), std::vector<Key>{});
  EXPECT_EQ(decoder.feed("~"), std::vector<Key>{{KeyCode::PageDown}});
  EXPECT_EQ(decoder.feed("\xe4\xb8"), std::vector<Key>{});
  EXPECT_EQ(decoder.feed("\xad"), (std::vector<Key>{{KeyCode::Char, 0x4e2d}}));
  EXPECT_EQ(decoder.feed("\x1b"), std::vector<Key>{});
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(decoder.flush(), std::vector<Key>{{KeyCode::Esc}});
  EXPECT_FALSE(decoder.pending());
}

TEST(CellBuffer, WideCharactersNeverLeaveHalves) {
  Buffer b(Rect{0, 0, 6, 1});
  EXPECT_EQ(b.set_string(0, 0, "中文字", 6, {}), 6);
  EXPECT_EQ(b.at(1, 0).symbol, "");
  b.set_string(1, 0, "x", 1, {});  // over the second half of 中
  EXPECT_EQ(b.row_text(0), " x文字");
  b.set_string(2, 0, "y", 1, {});  // over the first half of 文
  EXPECT_EQ(b.row_text(0), " xy 字");
  // A wide character that does not fit whole is left out.
  Buffer narrow(Rect{0, 0, 3, 1});
  EXPECT_EQ(narrow.set_string(0, 0, "a中b", 2, {}), 1);
  EXPECT_EQ(narrow.row_text(0), "a  ");
  EXPECT_EQ(cut_at_boundary("aé", 2), "a");
  EXPECT_EQ(column_width(0x301), 0);
  EXPECT_EQ(column_width(0x1f600), 2);
}

TEST(FrameDiff, WritesOnlyTheChangedCells) {
  const auto one_change = [](int width, int height) {
    Buffer before(Rect{0, 0, width, height});
    before.set_string(0, 0, "same text", width, Style{Color::White});
    Buffer after = before;
    after.set_string(4, 2, "X", 1, Style{Color::Red, Color::Reset, kBold});
    return frame_diff(before, after);
  };
  EXPECT_EQ(one_change(20, 5), "\x1b[3;5H\x1b[0;1;31mX\x1b[0m");
  EXPECT_EQ(one_change(200, 60), one_change(20, 5));  // the screen's size does not count

  Buffer blank(Rect{0, 0, 10, 2});
  EXPECT_EQ(frame_diff(blank, blank), "");
  Buffer next = blank;
  next.set_string(0, 1, "ab中c", 10, Style{Color::Black, Color::DarkGray});
  // One move, one colour change, and the cursor follows the wide character.
  EXPECT_EQ(frame_diff(blank, next), "\x1b[2;1H\x1b[0;30;100mab中c\x1b[0m");
}

// A pseudo-terminal whose far end this test reads.
struct Pty {
  Pty() {
    int m = -1;
    int s = -1;
    winsize size{};
    size.ws_row = 12;
    size.ws_col = 40;
    if (::openpty(&m, &s, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    master = core::UniqueFd(m);
    slave = core::UniqueFd(s);
  }
  std::string read_available() {
    std::string text;
    char buffer[65536];
    pollfd ready{master.get(), POLLIN, 0};
    while (::poll(&ready, 1, 100) > 0) {
      const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  core::UniqueFd master;
  core::UniqueFd slave;
};

TEST(Terminal, RawModeAndTheAlternateScreenComeAndGo) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &before), 0);
  {
    Terminal terminal(pty.slave.get(), pty.slave.get());
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty.slave.get(), &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & IXON, 0u);
    EXPECT_EQ(pty.read_available().rfind("\x1b[?1049h\x1b[?25l", 0), 0u);
    EXPECT_EQ(terminal.size(), (Rect{0, 0, 40, 12}));

    Buffer frame(terminal.size());
    frame.set_string(0, 0, "hello", 40, {});
    terminal.draw(std::move(frame));
    EXPECT_EQ(pty.read_available(), "\x1b[0m\x1b[2J\x1b[?25l\x1b[1;1H\x1b[0mhello");
    Buffer same(terminal.size());
    same.set_string(0, 0, "hello", 40, {});
    terminal.draw(std::move(same));
    EXPECT_EQ(pty.read_available(), "");

    ASSERT_EQ(::write(pty.master.get(), "\x1b[6~q", 5), 5);
    EXPECT_EQ(terminal.next_key(std::chrono::milliseconds(1000)), (Key{KeyCode::PageDown}));
    EXPECT_EQ(terminal.next_key(std::chrono::milliseconds(0)), (Key{KeyCode::Char, 'q'}));
    EXPECT_EQ(terminal.next_key(std::chrono::milliseconds(10)), std::nullopt);
  }  // left without restore(): the destructor puts it back
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(pty.read_available(), "\x1b[?1049l\x1b[?25h");
}

TEST(Terminal, FailuresAreSystemErrorsAndUndoWhatWasDone) {
  core::UniqueFd null(::open("/dev/null", O_RDWR));
  EXPECT_THROW(Terminal(null.get(), null.get()), std::system_error);  // not a terminal

  // Raw mode worked, the output is no terminal: the size fails and raw mode is undone.
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &before), 0);
  EXPECT_THROW(Terminal(pty.slave.get(), null.get()), std::system_error);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace orvane::builder
