// The licences of the open-source software inside the bundle. The build
// writes them to a file in the bundle's data; start-up only registers that
// file, and collect() reads it when someone asks (the licences page).
#pragma once

#include <string>
#include <vector>

#include "platform/async.hpp"

namespace sv {

struct LicenseEntry {
  std::vector<std::string> packages;    // the packages that share this text
  std::vector<std::string> paragraphs;  // the text, split at blank lines

  bool operator==(const LicenseEntry&) const = default;
};

class LicenseRegistry {
 public:
  LicenseRegistry() = delete;

  static void add(LicenseEntry entry);
  // An asset holding a JSON list of {"packages": [texts], "paragraphs":
  // [texts]}, read by collect().
  static void addAssetFile(std::string relativePath);

  // Every entry in registration order (a file's entries where the file was
  // registered). A file that is missing, not JSON or holds an entry of
  // another shape fails the whole call: nothing partial is given.
  static Task<std::vector<LicenseEntry>> collect();

  // Parses one file's text; raises FormatException.
  static std::vector<LicenseEntry> parse(const std::string& text);

  static void resetForTesting();
};

}  // namespace sv
