/*
 * Keeps one process-wide list of licence sources, each a finished entry or the path of an asset
 * still to be read. Registering only appends to it. Files are read and parsed when collect() walks
 * the list, so a bad path or malformed text shows up there and not at registration.
 */
#include "platform/license_registry.hpp"

#include <nlohmann/json.hpp>

#include <utility>
#include <variant>

#include "platform/assets.hpp"
#include "platform/errors.hpp"

namespace sv {
namespace {

struct AssetFile {
  std::string path;
};
using Source = std::variant<LicenseEntry, AssetFile>;

// Built on first use, so a registration during static initialisation finds a ready list.
std::vector<Source>& sources() {
  static std::vector<Source> list;
  return list;
}

std::vector<std::string> textList(const nlohmann::json& entry, const char* key, std::size_t index) {
  auto it = entry.find(key);
  const std::string where = "licence entry " + std::to_string(index) + ": \"" + key + "\"";
  if (it == entry.end() || !it->is_array()) throw FormatException(where + " must be a list");
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) throw FormatException(where + " must hold texts only");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

void LicenseRegistry::add(LicenseEntry entry) { sources().emplace_back(std::move(entry)); }

void LicenseRegistry::addAssetFile(std::string relativePath) {
  sources().emplace_back(AssetFile{std::move(relativePath)});
}

std::vector<LicenseEntry> LicenseRegistry::parse(const std::string& text) {
  // The false turns off the parser's own exceptions: bad syntax gives a discarded value, reported
  // below as FormatException.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) throw FormatException("The licence list is not JSON");
  if (!json.is_array()) throw FormatException("The licence list is not a JSON list");
  std::vector<LicenseEntry> out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto& entry = json[i];
    // Exactly two keys, and textList() then requires both by name, so an extra or misspelt key
    // fails the whole text.
    if (!entry.is_object() || entry.size() != 2)
      throw FormatException("licence entry " + std::to_string(i) + " must be {\"packages\", \"paragraphs\"}");
    LicenseEntry e{textList(entry, "packages", i), textList(entry, "paragraphs", i)};
    // An empty "paragraphs" list passes; an empty "packages" list does not.
    if (e.packages.empty()) throw FormatException("licence entry " + std::to_string(i) + " names no package");
    out.push_back(std::move(e));
  }
  return out;
}

Task<std::vector<LicenseEntry>> LicenseRegistry::collect() {
  // A copy: a registration during the read does not disturb it.
  const std::vector<Source> list = sources();
  std::vector<LicenseEntry> out;
  for (const auto& source : list) {
    if (const auto* entry = std::get_if<LicenseEntry>(&source)) {
      out.push_back(*entry);
      continue;
    }
    // Refers into the local copy, so it stays valid across the co_await.
    const std::string& path = std::get<AssetFile>(source).path;
    auto read = loadAssetText(path);
    const std::string text = co_await read;
    for (auto& e : parse(text)) out.push_back(std::move(e));
  }
  co_return out;
}

void LicenseRegistry::resetForTesting() { sources().clear(); }

}  // namespace sv
