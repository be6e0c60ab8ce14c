// Cron expressions: the parser must give a schedule or a reason, and a schedule's next firing
// time must lie after the time asked about and match every field.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "orvane/spec/cron.h"

namespace {

using orvane::spec::CronSchedule;
namespace chrono = std::chrono;

[[noreturn]] void finding(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- expression ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

bool fires_at(const CronSchedule& schedule, chrono::sys_seconds at) {
  const chrono::sys_days day = chrono::floor<chrono::days>(at);
  const chrono::year_month_day date(day);
  const chrono::hh_mm_ss<chrono::seconds> time(at - day);
  const int year = static_cast<int>(date.year());
  return year >= CronSchedule::kFirstYear && year <= CronSchedule::kLastYear &&
         schedule.years[static_cast<std::size_t>(year - CronSchedule::kFirstYear)] &&
         schedule.months[static_cast<unsigned>(date.month())] && schedule.days_of_month[static_cast<unsigned>(date.day())] &&
         schedule.days_of_week[chrono::weekday(day).c_encoding() + 1] && schedule.hours[time.hours().count()] &&
         schedule.minutes[time.minutes().count()] && schedule.seconds[time.seconds().count()];
}

}  // namespace

// The first 4 bytes choose the time asked about, between 1970 and 2105; the rest is the expression.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t seed = 0;
  std::memcpy(&seed, data, 4);
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::string problem;
  const std::optional<CronSchedule> schedule = CronSchedule::parse(text, problem);
  if (!schedule) {
    if (problem.empty()) finding("refused without a reason", text);
    return 0;
  }
  const chrono::sys_seconds asked{chrono::seconds(seed)};
  if (const std::optional<chrono::sys_seconds> next = schedule->next_after(asked)) {
    if (*next <= asked) finding("the next firing time is not after the time asked about", text);
    if (!fires_at(*schedule, *next)) finding("the next firing time matches not every field", text);
  }
  return 0;
}
