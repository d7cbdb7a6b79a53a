// Decoding of reply bodies. Failures name what was wrong and where, never
// the reply's text: replies carry names, addresses and tax numbers, and
// failure texts end up in the log.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace sv {

// What the JSON library refused, for a failure text: its kind and, for
// text that is not JSON, the byte (from 1) where it broke, as in "syntax
// error while parsing object - invalid literal, at byte 17". The library's
// own message ends with the text it last read, a piece of the reply.
std::string jsonErrorText(const nlohmann::json::exception& error);
// A failure met while reading a reply: the library's by jsonErrorText,
// any other (ours, which quote nothing) by its own text.
std::string readErrorText(const std::exception& error);

// Raises FormatException when the text is not JSON.
nlohmann::ordered_json decodeJsonReply(const std::string& text);
// Raises FormatException when the text is not a JSON object.
nlohmann::ordered_json decodeJsonObjectReply(const std::string& text);

// The member, or a null value when the object lacks it (or is no object).
const nlohmann::ordered_json& jsonMember(const nlohmann::ordered_json& object, const char* key);
// A JSON whole number that fits 64 bits; none for anything else.
std::optional<std::int64_t> jsonWholeNumber(const nlohmann::ordered_json& value);
// The same, also for a number written with a zero fraction ("2.0") that a
// double holds exactly.
std::optional<std::int64_t> jsonWholeFigure(const nlohmann::ordered_json& value);

// A value as the log may show it: an object by its top-level key names
// ("{success, message}"), anything else by its kind ("(null)", "(string)").
std::string jsonKeyNames(const nlohmann::json& value);

}  // namespace sv
