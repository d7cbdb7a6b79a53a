// Reading JSON text into a tree that keeps each object's key order, in time
// linear in the text.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace sv {

// As nlohmann::ordered_json::parse: the same tree, the same parse_error for
// text that is not JSON, and a repeated key keeps its first place and its
// last value. The library's ordered parse looks every new key up among the
// keys before it, so an object of thousands of keys (an account's devices,
// its groups) costs the square of their number; this one does not.
nlohmann::ordered_json parseOrderedJson(std::string_view text);

}  // namespace sv
