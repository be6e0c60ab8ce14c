#pragma once
// The browser UI's static files, built into the executable from the UI package at build time
// (cmake/embed_files.cmake), so the server needs nothing on disk to serve them.

#include <span>
#include <string_view>

namespace orvane::api {

struct EmbeddedFile {
  std::string_view name;  // relative to the UI's root, such as "swagger-ui.css"
  std::string_view content_type;
  std::string_view bytes;
};

std::span<const EmbeddedFile> swagger_ui_files();

}  // namespace orvane::api
