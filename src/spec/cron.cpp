/*
 * Parses a cron expression into one bit set per field and finds the next firing second after a
 * given time. Each field is handled in two passes. Reader first reads only the syntax into items,
 * then apply checks each item against the field's bounds and sets bits. A syntax error therefore
 * points where reading stopped, and a value error points at the start of its field. The fields are
 * seconds, minutes, hours, days of month, months, days of week and an optional year, and an @name
 * shorthand is replaced by its field text and parsed again. next_after walks forward a day at a
 * time, jumping past years and months whose bits are clear.
 */
#include "orvane/spec/cron.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace orvane::spec {
namespace {

enum class Names : std::uint8_t { None, Months, DaysOfWeek };

// min and max are inclusive. takes_question_mark lets "?" stand for every value, the same as "*",
// and it is set only for the two day fields.
struct Field {
  std::string_view name;
  std::uint32_t min;
  std::uint32_t max;
  Names names;
  bool takes_question_mark;
};

constexpr Field kSeconds{"Seconds", 0, 59, Names::None, false};
constexpr Field kMinutes{"Minutes", 0, 59, Names::None, false};
constexpr Field kHours{"Hours", 0, 23, Names::None, false};
constexpr Field kDaysOfMonth{"Days of Month", 1, 31, Names::None, true};
constexpr Field kMonths{"Months", 1, 12, Names::Months, false};
constexpr Field kDaysOfWeek{"Days of Week", 1, 7, Names::DaysOfWeek, true};
constexpr Field kYears{"Years", CronSchedule::kFirstYear, CronSchedule::kLastYear, Names::None, false};

struct NamedValue {
  std::string_view name;
  std::uint32_t value;
};

// Sunday is 1 and Saturday is 7, matching the 1 to 7 range of kDaysOfWeek and next_after's
// c_encoding() + 1.
constexpr NamedValue kDayNames[] = {
    {"sun", 1},     {"sunday", 1},   {"mon", 2},      {"monday", 2},    {"tue", 3},  {"tues", 3},
    {"tuesday", 3}, {"wed", 4},      {"wednesday", 4}, {"thu", 5},      {"thurs", 5}, {"thursday", 5},
    {"fri", 6},     {"friday", 6},   {"sat", 7},      {"saturday", 7},
};
constexpr NamedValue kMonthNames[] = {
    {"jan", 1},  {"january", 1}, {"feb", 2},  {"february", 2}, {"mar", 3},  {"march", 3},
    {"apr", 4},  {"april", 4},   {"may", 5},  {"jun", 6},      {"june", 6}, {"jul", 7},
    {"july", 7}, {"aug", 8},     {"august", 8}, {"sep", 9},    {"september", 9}, {"oct", 10},
    {"october", 10}, {"nov", 11}, {"november", 11}, {"dec", 12}, {"december", 12},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A number as written; its value saturates, which puts any overlong number out of range.
struct Number {
  // For example, "99999999999999999999" pins at the 64-bit maximum, which is above every field's
  // max. It is therefore reported as out of range instead of wrapping to a small value.
  std::uint64_t value = 0;
  std::string_view digits;
  // Without leading zeros, so that it reads as the value.
  std::string text() const {
    // For example, "007" shows as "7" and "000" as "0".
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
  }
};

// Point and Range use start and end; Name and NamedRange use start_name and end_name; Every uses
// neither. A step may accompany any kind except Name.
struct Item {
  enum class Kind : std::uint8_t { Every, Point, Range, Name, NamedRange };
  Kind kind = Kind::Every;
  Number start;
  Number end;
  std::string_view start_name;
  std::string_view end_name;
  std::optional<Number> step;
};

// Reads the syntax of a field; values are checked afterwards, so that a field that reads but
// breaks a rule is reported where it begins.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  // Returns whether any blank was skipped. next_field uses this to require a gap between fields.
  bool skip_blanks() {
    std::size_t start = pos_;
    while (!at_end() && is_blank(text_[pos_])) ++pos_;
    return pos_ != start;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Blanks may stand after a number or a name before what continues the field.
  bool take_after_blanks(char c) {
    std::size_t start = pos_;
    skip_blanks();
    if (take(c)) return true;
    pos_ = start;
    return false;
  }
  std::string_view letters() {
    std::size_t start = pos_;
    while (!at_end() && is_letter(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // A field's items, or false with position() where the syntax broke.
  bool read_field(const Field& field, std::vector<Item>& items) {
    // Items are separated by commas. Blanks before a comma are allowed only after an item ending
    // in a number or a name. So "1 ,2" reads as one field, while "* ,2" stops after "*", and the
    // next field then fails at ",".
    while (true) {
      bool blanks_may_follow = false;
      if (!read_item(field, items, blanks_may_follow)) return false;
      if (!(blanks_may_follow ? take_after_blanks(',') : take(','))) return true;
    }
  }

 private:
  bool read_number(Number& number) {
    skip_blanks();
    std::size_t start = pos_;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    number.value = 0;
    while (!at_end() && is_digit(text_[pos_])) {
      std::uint64_t digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // If value * 10 + digit would exceed kMax, the value pins at kMax; once pinned, the same
      // test keeps it there for every later digit.
      number.value = number.value > (kMax - digit) / 10 ? kMax : number.value * 10 + digit;
      ++pos_;
    }
    number.digits = text_.substr(start, pos_ - start);
    // Leading blanks are skipped, so "1 - 5 / 2" reads. The result is false when no digit follows.
    return !number.digits.empty();
  }
  bool read_name(std::string_view& name) {
    skip_blanks();
    name = letters();
    return !name.empty();
  }
  bool read_step(Item& item) {
    item.step.emplace();
    return read_number(*item.step);
  }

  bool read_item(const Field& field, std::vector<Item>& items, bool& blanks_may_follow) {
    // The item is appended before it is read, so a failed item stays in the vector; the caller
    // stops on the false result.
    Item& item = items.emplace_back();
    // "*" may carry a step. A bare "*" or "?" leaves the item as Every with no step, which covers
    // the whole field.
    if (take('*')) {
      if (take('/')) {
        if (!read_step(item)) return false;
        blanks_may_follow = true;
      }
      return true;
    }
    if (field.takes_question_mark && take('?')) return true;
    blanks_may_follow = true;
    skip_blanks();
    // A digit is present, so this read_number cannot fail.
    if (is_digit(peek())) {
      read_number(item.start);
      item.kind = Item::Kind::Point;
      if (take_after_blanks('-')) {
        item.kind = Item::Kind::Range;
        if (!read_number(item.end)) return false;
      }
      // A point or range may take a step after "/".
      return !take_after_blanks('/') || read_step(item);
    }
    if (is_letter(peek())) {
      read_name(item.start_name);
      item.kind = Item::Kind::Name;
      if (!take_after_blanks('-')) return true;  // a lone name takes no step
      item.kind = Item::Kind::NamedRange;
      if (!read_name(item.end_name)) return false;
      return !take_after_blanks('/') || read_step(item);
    }
    // Anything else, such as "," or "#", is a syntax error at the current position, after the
    // skipped blanks.
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Exact, case-insensitive match of the whole name. name_value calls this only for fields with
// names, so the day table is used only for days of the week.
std::optional<std::uint32_t> named_value(const Field& field, std::string_view name) {
  std::span<const NamedValue> table = field.names == Names::Months ? std::span<const NamedValue>(kMonthNames)
                                                                   : std::span<const NamedValue>(kDayNames);
  for (const NamedValue& entry : table) {
    if (entry.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(name[i]) == entry.name[i];
    if (same) return entry.value;
  }
  return std::nullopt;
}

// The value of a name, or the broken rule's text in problem.
std::optional<std::uint32_t> name_value(const Field& field, std::string_view name, std::string& problem) {
  if (field.names == Names::None) {
    problem = "The '" + std::string(field.name) + "' field does not support using names. '" + std::string(name) +
              "' specified.";
    return std::nullopt;
  }
  std::optional<std::uint32_t> value = named_value(field, name);
  if (!value) {
    problem = "'" + std::string(name) +
              (field.names == Names::Months ? "' is not a valid month name." : "' is not a valid day of the week.");
  }
  return value;
}

// Sets the bits of the field's values (bit 0 standing for offset); the broken rule's text when
// an item breaks one.
template <std::size_t N>
std::optional<std::string> apply(const Field& field, const std::vector<Item>& items, std::bitset<N>& bits,
                                 std::uint32_t offset) {
  const std::string name(field.name);
  for (const Item& item : items) {
    std::uint64_t low = field.min;
    std::uint64_t high = field.max;
    std::string problem;
    switch (item.kind) {
      case Item::Kind::Every:
        break;
      // For example, "75" in Minutes gives "Minutes must be less than 59. ('75' specified.)".
      case Item::Kind::Point:
        if (item.start.value > field.max) {
          return name + " must be less than " + std::to_string(field.max) + ". ('" + item.start.text() +
                 "' specified.)";
        }
        if (item.start.value < field.min) {
          return name + " must be greater than or equal to " + std::to_string(field.min) + ". ('" +
                 item.start.text() + "' specified.)";
        }
        low = item.start.value;
        // With a step, a point starts a run that goes up to the field max: "10/20" in Seconds sets
        // 10, 30 and 50.
        if (!item.step) high = low;
        break;
      case Item::Kind::Range:
        low = item.start.value;
        high = item.end.value;
        // Ranges do not wrap: "22-2" in Hours is rejected because low > high.
        if (low < field.min || high > field.max || low > high) {
          return "Invalid range for " + name + ": " + item.start.text() + "-" + item.end.text();
        }
        break;
      case Item::Kind::Name: {
        std::optional<std::uint32_t> value = name_value(field, item.start_name, problem);
        if (!value) return problem;
        low = high = *value;
        break;
      }
      case Item::Kind::NamedRange: {
        std::optional<std::uint32_t> first = name_value(field, item.start_name, problem);
        if (!first) return problem;
        std::optional<std::uint32_t> last = name_value(field, item.end_name, problem);
        if (!last) return problem;
        if (*first > *last) {
          return "Invalid named range for " + name + ": " + std::string(item.start_name) + "-" +
                 std::string(item.end_name);
        }
        low = *first;
        high = *last;
        break;
      }
    }
    std::uint64_t step = 1;
    if (item.step) {
      step = item.step->value;
      if (step == 0) return "range step cannot be zero";
      if (step > field.max) {
        return name + " must be between 1 and " + std::to_string(field.max) + ". ('" + item.step->text() +
               "' specified.)";
      }
    }
    // Each bit is indexed by value minus offset, and only Years passes a non-zero offset. Fields
    // starting at 1 keep offset 0, so their bit 0 is never set. Values stay at or below the field
    // max, so adding the step cannot overflow 64 bits.
    for (std::uint64_t value = low; value <= high; value += step) bits.set(value - offset);
  }
  return std::nullopt;
}

// The caret layout: the expression, a caret under the byte where reading stopped, the detail.
// A text of several lines shows only the line of the caret, with its number.
std::string reason(std::string_view text, std::size_t position, std::string_view detail) {
  // A single line gives the expression, a caret under position and the detail. For example, "* *
  // x" at position 4 puts the caret under "x".
  if (text.find('\n') == std::string_view::npos) {
    return std::string(text) + "\n" + std::string(position, ' ') + "^\n" + std::string(detail);
  }
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t line_end = text.find('\n', line_start);
  std::string_view shown = text.substr(line_start, line_end == std::string_view::npos ? text.npos : line_end - line_start);
  // A trailing carriage return is dropped so CRLF text shows cleanly.
  if (shown.ends_with('\r')) shown.remove_suffix(1);
  std::size_t column = position - line_start + 1;
  std::string number = std::to_string(line);
  std::string gutter(number.size(), ' ');
  return "parse error at line " + number + ", column " + std::to_string(column) + "\n" + gutter + " |\n" + number +
         " | " + std::string(shown) + "\n" + gutter + " | " + std::string(column - 1, ' ') + "^\n" +
         std::string(detail);
}

struct Shorthand {
  std::string_view name;
  std::string_view fields;
};
// Each shorthand has six fields and no year, so parsing it sets every year. weekly fires on
// day-of-week 1, which is Sunday.
constexpr Shorthand kShorthands[] = {
    {"yearly", "0 0 0 1 1 *"}, {"monthly", "0 0 0 1 * *"}, {"weekly", "0 0 0 * * 1"},
    {"daily", "0 0 0 * * *"},  {"hourly", "0 0 * * * *"},
};

}  // namespace

std::optional<CronSchedule> CronSchedule::parse(std::string_view text, std::string& problem) {
  Reader reader(text);
  auto fail = [&](std::size_t position, std::string_view detail) {
    problem = reason(text, position, detail);
    return std::nullopt;
  };
  reader.skip_blanks();
  // The "@" must be followed by a known shorthand name and nothing but blanks. Names compare
  // exactly, so "@Daily" is unknown and is reported at the "@".
  if (reader.peek() == '@') {
    std::size_t at = reader.position();
    reader.take('@');
    std::string_view name = reader.letters();
    for (const Shorthand& shorthand : kShorthands) {
      if (shorthand.name != name) continue;
      reader.skip_blanks();
      if (!reader.at_end()) return fail(reader.position(), "");
      // The shorthand texts contain no "@", so this recursion goes only one level.
      return parse(shorthand.fields, problem);
    }
    return fail(at, "");
  }

  CronSchedule schedule;
  // Reads one field that must stand here, then checks its values.
  auto field = [&]<std::size_t N>(const Field& info, std::bitset<N>& bits, std::uint32_t offset) {
    std::size_t start = reader.position();
    std::vector<Item> items;
    if (!reader.read_field(info, items)) {
      problem = reason(text, reader.position(), "");
      return false;
    }
    if (std::optional<std::string> broken = apply(info, items, bits, offset)) {
      problem = reason(text, start, *broken);
      return false;
    }
    return true;
  };
  // Fields are apart by blanks; reading stops where the next one should begin.
  auto next_field = [&] {
    bool apart = reader.skip_blanks();
    if (reader.at_end() || !apart) {
      problem = reason(text, reader.position(), "");
      return false;
    }
    return true;
  };
  // An empty or all-blank text fails at its end.
  if (reader.at_end()) return fail(reader.position(), "");
  if (!field(kSeconds, schedule.seconds, 0)) return std::nullopt;
  if (!next_field() || !field(kMinutes, schedule.minutes, 0)) return std::nullopt;
  if (!next_field() || !field(kHours, schedule.hours, 0)) return std::nullopt;
  if (!next_field() || !field(kDaysOfMonth, schedule.days_of_month, 0)) return std::nullopt;
  if (!next_field() || !field(kMonths, schedule.months, 0)) return std::nullopt;
  if (!next_field() || !field(kDaysOfWeek, schedule.days_of_week, 0)) return std::nullopt;
  // If the text ends after days of week, there is no year field and every year bit is set.
  bool apart = reader.skip_blanks();
  if (reader.at_end()) {
    schedule.years.set();
    return schedule;
  }
  // For example, "0 0 0 * * *x" fails at "x" because nothing separates it from the day-of-week
  // field.
  if (!apart) return fail(reader.position(), "");
  if (!field(kYears, schedule.years, kFirstYear)) return std::nullopt;
  reader.skip_blanks();
  if (!reader.at_end()) return fail(reader.position(), "");
  return schedule;
}

std::optional<std::chrono::sys_seconds> CronSchedule::next_after(std::chrono::system_clock::time_point time) const {
  namespace chrono = std::chrono;
  using Seconds = chrono::seconds;
  // The search is strictly after time: it is floored to a whole second plus one, so 12:00:00.7
  // starts the search at 12:00:01.
  chrono::sys_seconds next = chrono::floor<Seconds>(time) + Seconds(1);
  chrono::sys_days day = chrono::floor<chrono::days>(next);
  Seconds since_midnight = next - day;
  // The first firing second of the day at or after from.
  auto first_time = [this](Seconds from) -> std::optional<Seconds> {
    chrono::hh_mm_ss<Seconds> at(from);
    auto h0 = static_cast<unsigned>(at.hours().count());
    auto m0 = static_cast<unsigned>(at.minutes().count());
    auto s0 = static_cast<unsigned>(at.seconds().count());
    for (unsigned h = h0; h < 24; ++h) {
      if (!hours[h]) continue;
      for (unsigned m = h == h0 ? m0 : 0; m < 60; ++m) {
        if (!minutes[m]) continue;
        for (unsigned s = h == h0 && m == m0 ? s0 : 0; s < 60; ++s) {
          if (seconds[s]) return chrono::hours(h) + chrono::minutes(m) + Seconds(s);
        }
      }
    }
    return std::nullopt;
  };
  while (true) {
    chrono::year_month_day date(day);
    int y = static_cast<int>(date.year());
    // No year past kLastYear can fire, which also ends the loop.
    if (y > kLastYear) return std::nullopt;
    if (y < kFirstYear || !years[static_cast<std::size_t>(y - kFirstYear)]) {
      // Jumps to January 1 of the next year, or straight to kFirstYear when y is earlier than
      // that.
      day = chrono::sys_days(chrono::year(std::max(y + 1, kFirstYear)) / chrono::January / 1);
      since_midnight = Seconds(0);
      continue;
    }
    if (!months[static_cast<unsigned>(date.month())]) {
      // Moves to the first of the next month, with the whole day searched from midnight.
      day = chrono::sys_days((date.year() / date.month() / 1) + chrono::months(1));
      since_midnight = Seconds(0);
      continue;
    }
    // c_encoding gives Sunday as 0, so adding 1 makes Sunday 1, as in kDayNames.
    unsigned day_of_week = chrono::weekday(day).c_encoding() + 1;
    // The day must match both day fields. "?" or "*" sets every bit, which leaves the other field
    // to decide.
    if (days_of_month[static_cast<unsigned>(date.day())] && days_of_week[day_of_week]) {
      if (std::optional<Seconds> at = first_time(since_midnight)) return day + *at;
    }
    // An unmatched day, or a matched day with no firing second left, moves on to the next
    // midnight.
    day += chrono::days(1);
    since_midnight = Seconds(0);
  }
}

}  // namespace orvane::spec
