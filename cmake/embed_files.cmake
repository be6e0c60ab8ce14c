# Writes a C++ source that holds files as byte arrays, with a table of them by name.
# cmake -DOUTPUT=<file.cpp> -DHEADER=<include name> -DFUNCTION=<name> -DNAMESPACE=<ns>
#       -DMANIFEST=<file> -P embed_files.cmake
# The manifest has one line per file, name|content type|path, with no ";" (CMake reads it as a list).
set(body "// Generated at build time from the files it lists. Do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n\n")
file(STRINGS "${MANIFEST}" entries)
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^([^|]+)\\|([^|]+)\\|(.+)$")
    message(FATAL_ERROR "embed_files: bad manifest line: ${entry}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(type "${CMAKE_MATCH_2}")
  set(path "${CMAKE_MATCH_3}")
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Sixty-four bytes a line keeps the lines short enough for editors.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){64})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char kFile${index}[${size} + 1] = {\n${bytes}0};\n\n")
  string(APPEND table "      {\"${name}\", \"${type}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nstd::span<const EmbeddedFile> ${FUNCTION}() {\n  static const EmbeddedFile files[] = {\n${table}  };\n  return files;\n}\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
