#pragma once
// The builder of one image: made for one build (create checks the context and finds buildah),
// configured, then consumed by build, which runs the stages one buildah command at a time:
// one working container per stage, committed for later stages, the last one committed as the
// image and tagged. Whatever way a build fails, it removes the working containers and stage
// images it made. One task uses a builder at a time.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/builder/build_event.h"
#include "orvane/builder/buildah_executor.h"
#include "orvane/builder/dockerfile.h"
#include "orvane/builder/runtime_templates.h"

namespace orvane::builder {

// Build argument name to value, as the user gave them.
using BuildArgs = std::map<std::string, std::string>;

struct BuiltImage {
  std::string image_id;  // as the final commit printed it
  std::vector<std::string> tags;
  std::uint64_t instruction_count = 0;
  std::uint64_t build_time_ms = 0;
};

class ImageBuilder {
 public:
  // A builder that runs `executor`'s buildah; create() is the usual way to get one.
  ImageBuilder(std::filesystem::path context, BuildahExecutor executor);

  // Throws BuildError ContextRead when `context` does not exist (then nothing was started), or
  // BuildahNotFound with the discovery's text.
  static boost::asio::awaitable<ImageBuilder> create(std::filesystem::path context);

  // Replaces an earlier sender, which is dropped.
  ImageBuilder& with_events(EventSender sender);
  // Relative paths are taken from the working directory; without one, "Dockerfile" in the context.
  ImageBuilder& dockerfile(std::filesystem::path path);
  // Builds the template's text instead of a Dockerfile; its COPY lines still read the context.
  ImageBuilder& runtime(RuntimeTemplate runtime);
  // Appended, repeats kept; the first names the image.
  ImageBuilder& tag(std::string tag);
  // Merged into those given before; a name given again takes the new value.
  ImageBuilder& build_args(const BuildArgs& args);
  // A stage name or a stage number.
  ImageBuilder& target(std::string target);
  // Push the image under each tag after the build, with buildah's own registry credentials.
  ImageBuilder& push();

  // Throws BuildError, or operation_aborted when cancelled (after the running buildah has been
  // ended and the leftovers removed). Events go to the sender, dropped when the build ends.
  static boost::asio::awaitable<BuiltImage> build(ImageBuilder builder);

 private:
  std::filesystem::path context_;
  BuildahExecutor executor_;
  std::optional<EventSender> event_sender_;
  std::vector<std::string> tags_;
  std::optional<std::filesystem::path> dockerfile_;
  std::optional<std::string> target_;
  BuildArgs build_args_;
  bool push_ = false;
  std::optional<RuntimeTemplate> runtime_;
};

// With a target, the stages from the first up to the first that matches it; StageNotFound when
// none does.
std::vector<Stage> stages_to_build(std::vector<Stage> stages, const std::optional<std::string>& target);
// The stage's name exactly, or its index written as a decimal number ("+1" reads as 1).
bool stage_matches(const Stage& stage, std::string_view target);
// The first tag, else "orvane-build:" and the seconds since the epoch.
std::string final_image_name(const std::optional<std::string>& first_tag);

}  // namespace orvane::builder
