// The application context built once at start-up: the compiled-in configuration (identity, the one
// configured window, the permission set) and the page's embedded assets, looked up by path.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/embedded.hpp"
#include "desktop/permissions.hpp"

namespace brackmoor::desktop {

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the app's assets
  std::string title;
  int width = 0;
  int height = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string icon;  // path inside the configuration folder
  std::vector<WindowConfig> windows;
  PermissionSet permissions;
};

outcome<AppConfig> parse_app_config(std::string_view app_json, std::string_view permissions_json);

struct Asset {
  std::string_view bytes;
  std::string_view mime;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files);
  // `path` as it comes in an address ("/index.html", "/assets/index.js"); "/" is index.html.
  const Asset* find(std::string_view path) const;

 private:
  std::map<std::string, Asset, std::less<>> assets_;
};

std::string_view mime_type_for(std::string_view path);

struct AppContext {
  AppConfig config;
  AssetTable assets;
  std::string_view icon_png;
};

// Builds the context from the embedded files; throws when they are unusable (a broken build).
AppContext build_app_context();

}  // namespace brackmoor::desktop
