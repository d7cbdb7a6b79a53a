// One item of the order catalogue with the quantity the user chose. The
// pricing configuration page owns the catalogue; the summary page reads it.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace sv {

struct ConfigurationItem {
  std::string id;
  std::string name;
  std::string description;
  std::string imagePath;   // an asset path
  std::string category;    // "basic", "subscription", "streamer" or "radio"
  bool highlight = false;  // the picture turns white while the item is chosen
  int quantity = 0;

  bool isSvg() const {
    std::string lower = imagePath;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".svg") == 0;
  }
};

}  // namespace sv
