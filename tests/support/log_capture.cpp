/*
 * Captures every log event at trace level as JSON lines in one process-wide text, installing the
 * subscriber on first use. clear_log, log_text and logged all read or change that text under the
 * store's mutex.
 */
#include "log_capture.h"

#include <mutex>
#include <sstream>
#include <string>

#include "orvane/observability/subscriber.h"

namespace orvane::registry::fixtures {
namespace {

namespace obs = orvane::observability;

struct Store {
  std::mutex mutex;
  std::string text;
};

Store& store() {
  static Store* s = [] {
    // The store is never deleted, so the pointer the subscriber callback holds stays valid for the
    // whole process.
    auto* created = new Store;
    obs::SubscriberOptions options;
    options.format = obs::LogFormat::Json;
    obs::install_subscriber(std::make_shared<obs::Subscriber>(
        obs::LogFilter::for_level(obs::LogLevel::Trace), std::move(options), [created](std::string_view text) {
          std::scoped_lock lock(created->mutex);
          created->text += text;
        }));
    return created;
  }();
  return *s;
}

}  // namespace

void clear_log() {
  Store& s = store();
  std::scoped_lock lock(s.mutex);
  s.text.clear();
}

std::string log_text() {
  Store& s = store();
  std::scoped_lock lock(s.mutex);
  return s.text;
}

std::vector<nlohmann::json> logged(std::string_view message) {
  Store& s = store();
  std::scoped_lock lock(s.mutex);
  std::vector<nlohmann::json> events;
  std::istringstream in(s.text);
  for (std::string line; std::getline(in, line);) {
    // Each line must be one JSON event, or parse throws. Only events whose fields.message equals
    // the given text are kept.
    nlohmann::json event = nlohmann::json::parse(line);
    if (event["fields"]["message"] == message) events.push_back(std::move(event));
  }
  return events;
}

}  // namespace orvane::registry::fixtures
