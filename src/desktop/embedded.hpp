// Files compiled into the binary: the page (index.html and its assets) and the configuration folder
// (settings and icons). Generated at build time by embed_files.cmake.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace brackmoor::desktop {

struct EmbeddedFile {
  std::string_view path;  // relative, with "/" separators, e.g. "assets/index.js"
  const unsigned char* data;
  std::size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

std::span<const EmbeddedFile> page_assets();
std::span<const EmbeddedFile> config_files();

}  // namespace brackmoor::desktop
