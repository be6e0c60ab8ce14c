/*
 * Checks the cron parser and its next-firing search: parse takes the text and an out-string,
 * returning a schedule or leaving a caret-marked reason, and next_after finds the first firing
 * time strictly after a UTC instant, or none. Schedules have six fields from seconds to day of
 * week with an optional year, or are one of the @ shorthands. The parsed helper records a failed
 * parse and carries on with a default schedule, so one bad case does not stop the rest.
 */
#include "orvane/spec/cron.h"

#include <gtest/gtest.h>

namespace orvane::spec {
namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;
using namespace std::chrono_literals;

// Builds a UTC instant as a calendar day plus a time of day.
sys_seconds at(std::chrono::year_month_day day, std::chrono::seconds time) { return sys_days(day) + time; }

CronSchedule parsed(std::string_view text) {
  std::string problem;
  std::optional<CronSchedule> schedule = CronSchedule::parse(text, problem);
  EXPECT_TRUE(schedule) << text << "\n" << problem;
  return schedule.value_or(CronSchedule{});
}

TEST(CronSchedule, AcceptsFieldsNamesAndShorthands) {
  // Names are case-blind in short or long spellings, ? stands in a day field, a step may follow a
  // start value, and blanks around tokens and at either end of the text are tolerated.
  for (std::string_view text : {
           "0 0 12 * * *",
           "0 0 9 * * MON-FRI",
           "0 0 9 * * mon-fri",
           "0 0 9 ? * Tues,THURS,saturday",
           "0 0 0 1 jan-dec/2 *",
           "0 0 0 1 February,MARCH *",
           "*/15 0-30/10 1,2,3 ? * *",
           "5/15 * * * * *",
           "59 59 23 31 12 7",
           "0 0 0 * * * 2024",
           "0 0 0 * * * 1970-2100/10",
           "\t0 0 12 * * *\n",
           "0 0 1 -5 * * *",     // blanks around numbers: hours 1-5
           "1 , 2 0 0 * * *",    // and around the comma after a number
           "0 0 0 * * sun - sat",
           "*/ 5 * * * * *",
           "@yearly",
           "@monthly",
           "@weekly",
           " @daily\r\n",
           "@hourly",
       }) {
    std::string problem;
    EXPECT_TRUE(CronSchedule::parse(text, problem)) << text << "\n" << problem;
  }
}

// The reason: the expression, a caret under where reading stopped, and the broken rule (or
// nothing when the text does not read as fields). A field that breaks a rule is pointed at where
// its text begins.
TEST(CronSchedule, RefusesWithTheCaretLayout) {
  // With five fields the caret lands just past the text, where a sixth was expected, and a
  // trailing blank moves it one further; an out-of-bounds value, a backward range, a bad name or a
  // bad step is pointed at its field's start, and text over several lines switches to a line and
  // column layout.
  const struct {
    std::string_view text;
    std::string_view reason;
  } cases[] = {
      {"*/5 * * * *", "*/5 * * * *\n           ^\n"},
      {"*/5 * * * * ", "*/5 * * * * \n            ^\n"},
      {"", "\n^\n"},
      {"0 60 * * * *", "0 60 * * * *\n  ^\nMinutes must be less than 59. ('60' specified.)"},
      {"   0  60 * * * *", "   0  60 * * * *\n      ^\nMinutes must be less than 59. ('60' specified.)"},
      {"0 0 24 * * *", "0 0 24 * * *\n    ^\nHours must be less than 23. ('24' specified.)"},
      {"0 0 0 * * 0", "0 0 0 * * 0\n          ^\nDays of Week must be greater than or equal to 1. ('0' specified.)"},
      {"0 0 0 0 * *", "0 0 0 0 * *\n      ^\nDays of Month must be greater than or equal to 1. ('0' specified.)"},
      {"99999999999999999999 * * * * *",
       "99999999999999999999 * * * * *\n^\nSeconds must be less than 59. ('99999999999999999999' specified.)"},
      {"0 0 0 5-3 * *", "0 0 0 5-3 * *\n      ^\nInvalid range for Days of Month: 5-3"},
      {"0 0 0 * 1,0-5 *", "0 0 0 * 1,0-5 *\n        ^\nInvalid range for Months: 0-5"},
      {"0 0 0 * * FRI-MON", "0 0 0 * * FRI-MON\n          ^\nInvalid named range for Days of Week: FRI-MON"},
      {"0 0 noon * * *", "0 0 noon * * *\n    ^\nThe 'Hours' field does not support using names. 'noon' specified."},
      {"0 0 0 * Smarch *", "0 0 0 * Smarch *\n        ^\n'Smarch' is not a valid month name."},
      {"0 0 0 * * Funday", "0 0 0 * * Funday\n          ^\n'Funday' is not a valid day of the week."},
      {"0 0 0 * * mon-Funday", "0 0 0 * * mon-Funday\n          ^\n'Funday' is not a valid day of the week."},
      {"*/0 * * * * *", "*/0 * * * * *\n^\nrange step cannot be zero"},
      {"*/60 * * * * *", "*/60 * * * * *\n^\nSeconds must be between 1 and 59. ('60' specified.)"},
      {"0 0 0 * * 1/8", "0 0 0 * * 1/8\n          ^\nDays of Week must be between 1 and 7. ('8' specified.)"},
      {"0 0 0 * * * 1969",
       "0 0 0 * * * 1969\n            ^\nYears must be greater than or equal to 1970. ('1969' specified.)"},
      {"0 0 0 * * * 2020 x", "0 0 0 * * * 2020 x\n                 ^\n"},
      {"0 0 0 ? ? *", "0 0 0 ? ? *\n        ^\n"},      // ? only for days
      {"0 0 0 * * MON/2", "0 0 0 * * MON/2\n             ^\n"},  // a lone name takes no step
      {"0 0 0 * * MON-5", "0 0 0 * * MON-5\n              ^\n"},
      {"0 0 12**", "0 0 12**\n      ^\n"},  // fields stand apart
      {"1, * * * * * *", "1, * * * * * *\n   ^\n"},
      {"0 0 0 * * 1,", "0 0 0 * * 1,\n            ^\n"},
      {"@WEEKLY", "@WEEKLY\n^\n"},
      {"@weekly x", "@weekly x\n        ^\n"},
      {"@fortnightly", "@fortnightly\n^\n"},
      {"0 0 12\n* * x", "parse error at line 2, column 5\n  |\n2 | * * x\n  |     ^\n'x' is not a valid day of the week."},
      {"0 0\r\n", "parse error at line 2, column 1\n  |\n2 | \n  | ^\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    // parse must return nothing and leave exactly that reason.
    EXPECT_FALSE(CronSchedule::parse(c.text, problem));
    EXPECT_EQ(problem, c.reason);
  }
}

TEST(CronSchedule, NextFiringTimeIsStrictlyLaterInUtc) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  // An instant equal to a firing time is skipped, so a midnight schedule from midnight gives the
  // next day; day-of-month and day-of-week must both match, so the 13th on a Friday waits until
  // September, day 29 of February waits for the next leap year, and day 31 skips April.
  const struct {
    std::string_view schedule;
    sys_seconds after;
    sys_seconds next;
  } cases[] = {
      // 2024-03-01 is a Friday.
      {"0 0 9 * * MON-FRI", at(year(2024) / 3 / 1, 10h), at(year(2024) / 3 / 4, 9h)},
      {"0 0 9 * * MON-FRI", at(year(2024) / 3 / 1, 8h + 59min + 59s), at(year(2024) / 3 / 1, 9h)},
      {"*/15 * * * * *", at(year(2024) / 1 / 1, 12h + 15s), at(year(2024) / 1 / 1, 12h + 30s)},
      {"0 0 0 * * *", at(year(2024) / 1 / 1, 0s), at(year(2024) / 1 / 2, 0s)},
      {"@yearly", at(year(2023) / 12 / 31, 23h + 59min + 59s), at(year(2024) / 1 / 1, 0s)},
      {"@weekly", at(year(2024) / 3 / 1, 0s), at(year(2024) / 3 / 3, 0s)},  // Sunday
      {"30 15 10 * * *", at(year(2024) / 1 / 1, 10h + 15min + 31s), at(year(2024) / 1 / 2, 10h + 15min + 30s)},
      {"0 0 0 29 2 *", at(year(2024) / 3 / 1, 0s), at(year(2028) / 2 / 29, 0s)},
      {"0 0 0 31 * *", at(year(2024) / 4 / 1, 0s), at(year(2024) / 5 / 31, 0s)},
      {"0 0 0 13 * FRI", at(year(2024) / 1 / 1, 0s), at(year(2024) / 9 / 13, 0s)},
      {"0 30 23 31 12 * 2100", at(year(2024) / 1 / 1, 0s), at(year(2100) / 12 / 31, 23h + 30min)},
      {"0 0 0 1 1 * 1970", at(year(1960) / 6 / 1, 0s), at(year(1970) / 1 / 1, 0s)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schedule);
    // Each schedule must give exactly the expected instant.
    EXPECT_EQ(parsed(c.schedule).next_after(c.after), c.next);
  }
  // A fraction of a second past a firing time is already past it.
  EXPECT_EQ(parsed("* * * * * *").next_after(at(year(2024) / 1 / 1, 5s) + 500ms), at(year(2024) / 1 / 1, 6s));
}

TEST(CronSchedule, NoNextFiringTimeWhenNoneIsLeft) {
  using std::chrono::year;
  // No firing is left for a day that never exists, a year already past, or a daily schedule from
  // the last day of 2100, so the search goes no further than that year.
  const struct {
    std::string_view schedule;
    sys_seconds after;
  } cases[] = {
      {"0 0 0 30 2 *", at(year(2024) / 1 / 1, 0s)},
      {"0 0 0 1 1 * 2020", at(year(2021) / 1 / 1, 0s)},
      {"0 0 0 * * *", at(year(2100) / 12 / 31, 0s)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schedule);
    // next_after reports this as nullopt rather than a far-off time.
    EXPECT_EQ(parsed(c.schedule).next_after(c.after), std::nullopt);
  }
}

}  // namespace
}  // namespace orvane::spec
