/*
 * Turns the manifest's JSON text into an Update for one platform. parse_manifest() first reads the
 * version and stops with "none" if it is not newer; only then does it look at the notes, the date
 * and the platform's entry. Each value's JSON type is tested before it is read, so a wrong type
 * becomes a failure with a message instead of an exception. The signature is only decoded here,
 * not checked.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace brackmoor::updater {
namespace {

using json = nlohmann::json;

failure invalid(std::string_view why) { return fail(fmt::format("invalid update manifest: {}", why)); }

// An optional text field: absent or null is none, anything but a string is an error.
outcome<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  // Both cases give an empty optional inside a successful outcome, which callers must keep apart
  // from a failure.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid(fmt::format("\"{}\" is not a text", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

outcome<std::optional<Update>> parse_manifest(std::string_view text, std::string_view platform,
                                              std::string_view running_version) {
  // With exceptions off, a syntax error yields a discarded value, tested next. Text such as "[]"
  // is valid JSON and passes that test, so the object test is needed as well before members are
  // looked up.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return invalid("not JSON");
  if (!doc.is_object()) return invalid("not a JSON object");
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return invalid("no \"version\"");

  Update update;
  update.version = version->get<std::string>();
  update.current_version = std::string(running_version);
  BM_TRY(bool newer, is_newer(update.version, running_version));
  // Leaving here means that a manifest with no newer version is accepted even if its "platforms"
  // is missing or its "notes" is a number.
  if (!newer) return std::optional<Update>();

  BM_TRY(update.notes, optional_text(doc, "notes"));
  BM_TRY(update.pub_date, optional_text(doc, "pub_date"));

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return invalid("no \"platforms\"");
  // The platform must match a key exactly. A missing key gets a message of its own, since the
  // manifest itself may be well formed and simply not serve this platform.
  auto entry = platforms->find(platform);
  if (entry == platforms->end())
    return fail(fmt::format("update {} has no download for {}", update.version, platform));
  if (!entry->is_object()) return invalid(fmt::format("entry \"{}\" is not an object", platform));
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    return invalid(fmt::format("entry \"{}\" has no \"url\"", platform));
  if (signature == entry->end() || !signature->is_string())
    return invalid(fmt::format("entry \"{}\" has no \"signature\"", platform));
  update.url = url->get<std::string>();
  // The field holds the Base64 of a whole signature file. Decoding gives the text that
  // parse_signature() expects, and its lines are not examined here.
  auto signature_file = decode_base64(signature->get_ref<const std::string&>());
  if (!signature_file) return invalid(fmt::format("signature of \"{}\": {}", platform, signature_file.error()));
  update.signature = std::move(*signature_file);
  return std::optional<Update>(std::move(update));
}

}  // namespace brackmoor::updater
