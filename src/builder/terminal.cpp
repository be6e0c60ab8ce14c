/*
 * Runs a full-screen terminal session. Terminal's constructor puts the input in raw mode, enters
 * the alternate screen, hides the cursor and clears the screen, then parks standard error in a
 * memory file when it is the same terminal; restore, which the destructor also runs, undoes each
 * step. The global screen record keeps what that undo needs, so handlers for SIGTERM, SIGINT,
 * SIGHUP and SIGQUIT can give the terminal back and re-raise the signal under its old disposition.
 * draw sends only the cells frame_diff finds changed, and next_key polls the input and decodes it
 * through KeyDecoder.
 */
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

namespace orvane::builder {
namespace {

constexpr std::string_view kEnterScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveScreen = "\x1b[?1049l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kClear = "\x1b[0m\x1b[2J";
constexpr std::string_view kLeaveAndShow = "\x1b[?1049l\x1b[?25h";
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

[[noreturn]] void fail(int errnum, const char* what) { throw std::system_error(errnum, std::system_category(), what); }

// Async-signal-safe.
bool write_fully(int fd, std::string_view bytes) {
  // Loops because write may take only part of the bytes. EINTR retries, and EAGAIN on a
  // non-blocking descriptor waits with no timeout until it is writable. Any other error, or a
  // zero-byte write, returns false and leaves errno for the caller.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What a signal handler needs to put the terminal back. Set before the handlers are installed;
// `active` says whether there is anything to put back.
struct Screen {
  // Cleared by exchange in the handler; since sa_mask is empty, another of the four signals can
  // interrupt a running handler, and the exchange keeps the undo to one.
  std::atomic<bool> active{false};
  int input = -1;
  int output = -1;
  termios original{};
  // Standard error, when it is this terminal, goes to `held_lines` while the screen is ours;
  // `stderr_copy` is the descriptor it had.
  std::atomic<int> stderr_copy{-1};
  int held_lines = -1;
  struct sigaction previous[std::size(kSignals)]{};
};
Screen screen;

// Puts standard error back and shows what was written to it meanwhile. Async-signal-safe.
void release_stderr() {
  // The exchange makes a second call, from restore after a handler or the other way round, see -1
  // and return at once.
  const int copy = screen.stderr_copy.exchange(-1);
  if (copy < 0) return;
  ::dup2(copy, STDERR_FILENO);
  ::close(copy);
  char buffer[4096];
  // Standard error is put back first so the held bytes reach the real terminal. The writes left
  // the memory file's offset at its end, hence the seek to 0, and a failed write to the terminal
  // stops the replay.
  if (::lseek(screen.held_lines, 0, SEEK_SET) == 0) {
    for (ssize_t n; (n = ::read(screen.held_lines, buffer, sizeof buffer)) > 0;) {
      if (!write_fully(STDERR_FILENO, {buffer, static_cast<std::size_t>(n)})) break;
    }
  }
  ::close(screen.held_lines);
  screen.held_lines = -1;
}

// Log lines written to the terminal while the view draws would tear its frame: they wait.
void hold_stderr(int output) {
  struct stat err{};
  struct stat out{};
  // Only a character device with the same device number as the output is held; a pipe, a file or
  // another terminal keeps receiving standard error directly.
  if (::fstat(STDERR_FILENO, &err) != 0 || ::fstat(output, &out) != 0 || !S_ISCHR(err.st_mode) ||
      err.st_rdev != out.st_rdev) {
    return;
  }
  const int lines = ::memfd_create("orvane-held-stderr", MFD_CLOEXEC);
  if (lines < 0) return;
  // The saved copy goes to descriptor 3 or above so it cannot land on 0 to 2. If duplicating or
  // redirecting fails, both new descriptors are closed and standard error stays as it was.
  const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy < 0 || ::dup2(lines, STDERR_FILENO) < 0) {
    if (copy >= 0) ::close(copy);
    ::close(lines);
    return;
  }
  // held_lines is set before stderr_copy because release_stderr reads held_lines only after
  // finding stderr_copy set.
  screen.held_lines = lines;
  screen.stderr_copy = copy;
}

void on_signal(int number) {
  if (screen.active.exchange(false)) {
    ::tcsetattr(screen.input, TCSANOW, &screen.original);
    write_fully(screen.output, kLeaveAndShow);
    release_stderr();
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    // The saved disposition goes back before the raise, so the re-raised signal is handled as it
    // would have been without the view.
    if (kSignals[i] == number) ::sigaction(number, &screen.previous[i], nullptr);
  }
  // Delivered once this handler returns, with the disposition the process had before.
  ::raise(number);
}

void install_handlers() {
  struct sigaction action{};
  action.sa_handler = on_signal;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &screen.previous[i]);
    // A signal the process ignores (a background job's SIGINT) stays ignored.
    if (screen.previous[i].sa_handler == SIG_IGN) ::sigaction(kSignals[i], &screen.previous[i], nullptr);
  }
}

void remove_handlers() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &screen.previous[i], nullptr);
}

std::string sgr(Style style) {
  // Every sequence starts with 0, so attributes of the previous cell are cleared first; bold red
  // on the default background becomes ESC[0;1;31m.
  std::string code = "\x1b[0";
  if (style.modifiers & kBold) code += ";1";
  if (style.modifiers & kDim) code += ";2";
  if (style.modifiers & kItalic) code += ";3";
  const auto colour = [](Color c, int base) -> std::string {
    switch (c) {
      case Color::Reset: return "";
      case Color::Black: return fmt::format(";{}", base);
      case Color::Red: return fmt::format(";{}", base + 1);
      case Color::Green: return fmt::format(";{}", base + 2);
      case Color::Yellow: return fmt::format(";{}", base + 3);
      case Color::Blue: return fmt::format(";{}", base + 4);
      case Color::Cyan: return fmt::format(";{}", base + 6);
      case Color::White: return fmt::format(";{}", base + 7);
      case Color::DarkGray: return fmt::format(";{}", base + 60);
    }
    return "";
  };
  return code + colour(style.fg, 30) + colour(style.bg, 40) + "m";
}

Key csi_key(char final_byte, std::string_view parameters) {
  switch (final_byte) {
    case 'A': return {KeyCode::Up};
    case 'B': return {KeyCode::Down};
    case 'C': return {KeyCode::Right};
    case 'D': return {KeyCode::Left};
    case 'H': return {KeyCode::Home};
    case 'F': return {KeyCode::End};
    case '~': {
      // For the tilde form only the first parameter counts: 5;2~ is PageUp with its modifier
      // ignored, and an unknown number gives a default Key.
      const std::string_view first = parameters.substr(0, parameters.find(';'));
      if (first == "1" || first == "7") return {KeyCode::Home};
      if (first == "4" || first == "8") return {KeyCode::End};
      if (first == "5") return {KeyCode::PageUp};
      if (first == "6") return {KeyCode::PageDown};
      return {};
    }
    default: return {};
  }
}

}  // namespace

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
  pending_ += bytes;
  std::vector<Key> keys;
  std::size_t i = 0;
  while (i < pending_.size()) {
    const auto b = static_cast<unsigned char>(pending_[i]);
    if (b == 0x1b) {
      if (i + 1 == pending_.size()) break;  // an Esc, or the start of a sequence still on its way
      const char next = pending_[i + 1];
      if (next == '[' || next == 'O') {
        std::size_t end = i + 2;
        while (end < pending_.size() && pending_[end] >= 0x20 && pending_[end] <= 0x3f) ++end;
        // Parameter bytes run from 0x20 to 0x3f, and the first byte outside that range ends the
        // sequence: ESC [ 5 ~ yields parameters 5 and final ~. Until that final byte arrives,
        // decoding stops and the bytes wait in pending_ for the next call.
        if (end == pending_.size()) break;
        keys.push_back(csi_key(pending_[end], std::string_view(pending_).substr(i + 2, end - i - 2)));
        i = end + 1;
      } else if (next == 0x1b) {
        keys.push_back({KeyCode::Esc});
        i += 1;
      } else {
        i += 1;  // Alt with a key: the key alone
      }
      continue;
    }
    if (b >= 0x80) {
      // The lead byte gives the length and its low bits the start of the code point: C3 A9 has
      // length 2, keeps 0x03, then shifts in 0x29 to give U+00E9. A stray continuation byte counts
      // as length 1 and becomes U+FFFD.
      const std::size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
      if (i + length > pending_.size()) break;
      char32_t c = length == 1 ? 0xfffd : b & (0x7f >> length);
      for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(pending_[i + k]) & 0x3f);
      keys.push_back({KeyCode::Char, c});
      i += length;
      continue;
    }
    if (b == '\r') {
      keys.push_back({KeyCode::Enter});
    } else if (b >= 0x01 && b <= 0x1a && b != '\t' && b != 0x08) {
      // Bytes 1 to 26 other than tab and backspace are Ctrl letters, so 0x03 becomes c. Carriage
      // return was already taken as Enter, while tab, backspace, NUL and 0x7f fall through to
      // Other.
      keys.push_back({KeyCode::Char, static_cast<char32_t>('a' + b - 1)});  // Ctrl with a letter
    } else if (b >= 0x20 && b < 0x7f) {
      keys.push_back({KeyCode::Char, b});
    } else {
      keys.push_back({KeyCode::Other});
    }
    ++i;
  }
  pending_.erase(0, i);
  return keys;
}

std::vector<Key> KeyDecoder::flush() {
  std::vector<Key> keys;
  // Called once input has gone quiet: a leftover starting with Esc is reported as the Esc key, and
  // any other partial bytes are dropped.
  if (!pending_.empty() && pending_[0] == 0x1b) keys.push_back({KeyCode::Esc});
  pending_.clear();
  return keys;
}

std::string frame_diff(const Buffer& previous, const Buffer& next) {
  const Rect area = next.area();
  std::string out;
  int cursor_x = -1;
  int cursor_y = -1;
  std::optional<Style> style;
  for (int y = area.y; y < area.bottom(); ++y) {
    for (int x = area.x; x < area.right(); ++x) {
      const Cell& cell = next.at(x, y);
      if (cell.symbol.empty() || cell == previous.at(x, y)) continue;  // a wide character's second half goes with it
      // The cursor moves only when this cell does not directly follow the last one written.
      // Terminal rows and columns are 1-based, so cell (0,0) becomes ESC[1;1H.
      if (x != cursor_x || y != cursor_y) out += fmt::format("\x1b[{};{}H", y + 1, x + 1);
      // style starts empty, so the first changed cell always gets a full style sequence, and later
      // cells emit one only when the style changes.
      if (style != cell.style) {
        out += sgr(cell.style);
        style = cell.style;
      }
      out += cell.symbol;
      const bool wide = x + 1 < area.right() && next.at(x + 1, y).symbol.empty();
      cursor_x = x + (wide ? 2 : 1);
      cursor_y = y;
    }
  }
  if (style && *style != Style{}) out += "\x1b[0m";
  return out;
}

Terminal::Terminal(int input, int output) : input_(input), output_(output) {
  termios original{};
  if (::tcgetattr(input, &original) != 0) fail(errno, "reading the terminal's settings");
  termios raw = original;
  ::cfmakeraw(&raw);
  if (::tcsetattr(input, TCSANOW, &raw) != 0) fail(errno, "switching the terminal to raw mode");
  screen.input = input;
  screen.output = output;
  screen.original = original;
  // screen is filled before active and the handlers are set, so a signal never sees half-written
  // settings.
  screen.active = true;
  install_handlers();
  try {
    write_all(kEnterScreen);
    (void)size();
    write_all(std::string(kHideCursor) + std::string(kClear));
  } catch (...) {
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  hold_stderr(output);
}

Terminal::~Terminal() {
  try {
    restore();
  } catch (...) {
  }
}

// True only when a signal handler cleared active before restore ran, that is, when the screen was
// given back from outside.
bool Terminal::released() const { return !restored_ && !screen.active; }

Rect Terminal::size() const {
  winsize ws{};
  if (::ioctl(output_, TIOCGWINSZ, &ws) != 0) fail(errno, "reading the terminal's size");
  return Rect{0, 0, ws.ws_col, ws.ws_row};
}

void Terminal::draw(Buffer next) {
  std::string bytes;
  // On a resize the screen is cleared and the diff runs against a fresh Buffer of the new size,
  // since the old frame no longer matches the screen.
  if (next.area() != previous_.area()) {
    bytes = std::string(kClear) + std::string(kHideCursor);
    previous_ = Buffer(next.area());
  }
  bytes += frame_diff(previous_, next);
  write_all(bytes);
  previous_ = std::move(next);
}

std::optional<Key> Terminal::next_key(std::chrono::milliseconds wait) {
  if (keys_.empty()) {
    pollfd ready{input_, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(wait.count()));
    if (n < 0 && errno != EINTR) fail(errno, "waiting for terminal input");
    if (n > 0) {
      char bytes[256];
      const ssize_t got = ::read(input_, bytes, sizeof bytes);
      if (got == 0) fail(EIO, "reading terminal input");  // the terminal hung up
      if (got < 0 && errno != EINTR && errno != EAGAIN) fail(errno, "reading terminal input");
      if (got > 0) {
        for (const Key& key : decoder_.feed({bytes, static_cast<std::size_t>(got)})) keys_.push_back(key);
      }
    } else if (n == 0 && decoder_.pending()) {
      // A quiet wait with bytes still pending turns a lone Esc into a key instead of holding it
      // for a sequence that is not coming.
      for (const Key& key : decoder_.flush()) keys_.push_back(key);
    }
  }
  if (keys_.empty()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void Terminal::restore() {
  if (restored_) return;
  restored_ = true;
  std::optional<std::system_error> first;
  // Every step is attempted even after one fails; only the first error is kept, and it is thrown
  // once the handlers are removed.
  if (::tcsetattr(input_, TCSANOW, &screen.original) != 0) {
    first.emplace(errno, std::system_category(), "leaving raw mode");
  }
  if (!write_fully(output_, kLeaveScreen) && !first) {
    first.emplace(errno, std::system_category(), "leaving the alternate screen");
  }
  if (!write_fully(output_, kShowCursor) && !first) first.emplace(errno, std::system_category(), "showing the cursor");
  screen.active = false;
  release_stderr();
  remove_handlers();
  if (first) throw *first;
}

void Terminal::write_all(std::string_view bytes) {
  // errno can still be 0 after a zero-byte write, and that case is reported as EIO.
  if (!write_fully(output_, bytes)) fail(errno == 0 ? EIO : errno, "writing to the terminal");
}

}  // namespace orvane::builder
