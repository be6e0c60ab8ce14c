#pragma once
// What a build runs, worked out before the first buildah call: build arguments and variables
// resolved in the instructions that take them, COPY and ADD sources taken from the build context
// (never from outside it) and checked against its .dockerignore, RUN steps given the build
// arguments in scope. Stateless.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/builder/buildah_command.h"
#include "orvane/builder/dockerfile.h"
#include "orvane/builder/image_builder.h"

namespace orvane::builder {

struct PlannedInstruction {
  std::string text;      // the display form of the instruction as written
  Instruction resolved;  // what runs
  StepOptions options;
};

struct PlannedStage {
  std::size_t index = 0;  // in the Dockerfile
  std::optional<std::string> name;
  ImageRef base;  // resolved; a FROM naming an earlier stage is a StageImage
  std::vector<PlannedInstruction> instructions;
  bool base_of_later = false;  // a later stage is built FROM it, so it needs an image
};

// `stages` are the stages to build, a leading part of `dockerfile.stages`. Logs one WARN for
// each build argument no ARG declares. Throws BuildError PathEscape, FileIgnored,
// VariableExpansion, ContextRead (the context or its .dockerignore cannot be read).
std::vector<PlannedStage> plan_stages(const Dockerfile& dockerfile, const std::vector<Stage>& stages,
                                      const BuildArgs& build_args, const std::filesystem::path& context);

// The base as written: a stage's name, "scratch", or image[:tag][@digest] with no default tag.
std::string image_ref_text(const ImageRef& ref);

}  // namespace orvane::builder
