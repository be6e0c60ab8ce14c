#pragma once
// Cron schedules: six or seven fields (seconds, minutes, hours, days of month, months, days of
// week from 1 = Sunday, optional years from 1970 to 2100) or one of the shorthands "@yearly",
// "@monthly", "@weekly", "@daily", "@hourly". Parsed once, then a plain value: next_after may be
// called from any number of threads.

#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::spec {

struct CronSchedule {
  // The schedule the text gives, or nullopt with the reason in problem: the expression, a line
  // with a caret under where reading stopped, then the broken rule's text ("Minutes must be less
  // than 59. ('60' specified.)"), empty when the text could not be read as fields at all.
  static std::optional<CronSchedule> parse(std::string_view text, std::string& problem);

  // The first firing time strictly after the given time, in UTC and whole seconds; nullopt when
  // the schedule fires no more (past its last year, or never, like the 30th of February).
  // A time must match every field, days of month and days of week alike.
  std::optional<std::chrono::sys_seconds> next_after(std::chrono::system_clock::time_point time) const;

  static constexpr int kFirstYear = 1970;
  static constexpr int kLastYear = 2100;

  // Bit v is set when the value v fires (days, months and days of week count from 1).
  std::bitset<60> seconds;
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days_of_month;
  std::bitset<13> months;
  std::bitset<8> days_of_week;
  std::bitset<kLastYear - kFirstYear + 1> years;  // bit 0 is kFirstYear
};

}  // namespace orvane::spec
