// Reading a method call's JSON arguments, shared by the plug-ins.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace sv::plugin {

// True and `out` set when `args` is an object whose member `name` is a text.
inline bool stringArg(const nlohmann::json& args, const char* name, std::string& out) {
  if (!args.is_object()) return false;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// True and `out` set when `args` is an object whose member `name` is a
// non-empty list of texts.
inline bool textListArg(const nlohmann::json& args, const char* name, std::vector<std::string>& out) {
  if (!args.is_object()) return false;
  auto it = args.find(name);
  if (it == args.end() || !it->is_array() || it->empty()) return false;
  std::vector<std::string> texts;
  for (const auto& entry : *it) {
    if (!entry.is_string()) return false;
    texts.push_back(entry.get<std::string>());
  }
  out = std::move(texts);
  return true;
}

}  // namespace sv::plugin
