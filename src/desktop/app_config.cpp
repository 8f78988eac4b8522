/*
 * Turns the embedded configuration text into an AppConfig, builds an asset table keyed by path,
 * and joins both into the start-up context. Bad JSON comes back from parse_app_config as a failed
 * outcome, and build_app_context turns that into an exception, as it does a configuration file or
 * window page that is not embedded. The table and the icon hold views of the embedded bytes, not
 * copies.
 */
#include "desktop/app_config.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brackmoor::desktop {

outcome<AppConfig> parse_app_config(std::string_view app_json, std::string_view permissions_json) {
  AppConfig config;
  try {
    auto app = nlohmann::json::parse(app_json);
    config.product_name = app.at("productName").get<std::string>();
    config.version = app.at("version").get<std::string>();
    config.identifier = app.at("identifier").get<std::string>();
    config.icon = app.at("icon").get<std::string>();
    for (const auto& w : app.at("windows"))
      config.windows.push_back({w.at("label").get<std::string>(), w.at("url").get<std::string>(),
                                w.at("title").get<std::string>(), w.at("width").get<int>(),
                                w.at("height").get<int>()});
    // Parsed inside the same try, so malformed permission text is reported like malformed
    // application settings.
    BM_TRY(config.permissions, parse_permissions(nlohmann::json::parse(permissions_json)));
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("configuration: {}", e.what()));
  }
  return config;
}

std::string_view mime_type_for(std::string_view path) {
  auto ends = [&](std::string_view s) { return path.ends_with(s); };
  if (ends(".html")) return "text/html";
  // ".mjs" needs its own test, since "app.mjs" does not end with ".js". Matching is
  // case-sensitive: "A.PNG" falls through to the last return.
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

AssetTable::AssetTable(std::span<const EmbeddedFile> files) {
  // emplace keeps the first entry when a path occurs twice.
  for (const auto& f : files) assets_.emplace(std::string(f.path), Asset{f.bytes(), mime_type_for(f.path)});
}

const Asset* AssetTable::find(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  auto it = assets_.find(path);
  return it == assets_.end() ? nullptr : &it->second;
}

namespace {

std::string_view config_file(std::string_view name) {
  for (const auto& f : config_files())
    if (f.path == name) return f.bytes();
  throw std::runtime_error(fmt::format("{} is not embedded", name));
}

}  // namespace

AppContext build_app_context() {
  auto config = parse_app_config(config_file("app.json"), config_file("permissions.json"));
  if (!config) throw std::runtime_error(config.error());
  AssetTable assets(page_assets());
  // Checked here so that a missing page stops the start-up instead of showing up when its window
  // opens.
  for (const auto& w : config->windows)
    if (!assets.find(w.url)) throw std::runtime_error(fmt::format("page {} is not embedded", w.url));
  // Must come before the return, which moves the configuration that holds the icon's name.
  std::string_view icon = config_file(config->icon);
  return AppContext{std::move(*config), std::move(assets), icon};
}

}  // namespace brackmoor::desktop
