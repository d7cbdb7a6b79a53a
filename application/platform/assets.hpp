// Files shipped in the bundle's data folder ("assets/translations/en.json").
#pragma once

#include <string>

#include "platform/async.hpp"

namespace sv {

void setAssetRoot(std::string dir);  // the folder that holds "assets/"
const std::string& assetRoot();
std::string assetPath(const std::string& relative);
// Raises std::runtime_error naming the asset when it cannot be read.
Task<std::string> loadAssetText(std::string relative);

}  // namespace sv
