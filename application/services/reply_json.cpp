/*
 * Turns reply text into JSON and reads single values out of it, keeping the reply's content out of
 * failure texts. decodeJsonObjectReply builds on decodeJsonReply, which rethrows the library's
 * parse errors as FormatException in the words of jsonErrorText. jsonMember and the two number
 * readers answer null or none for an absent or unsuitable value, so the caller decides what that
 * means.
 */
#include "services/reply_json.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "platform/errors.hpp"
#include "utils/ordered_json.hpp"

namespace sv {

using Json = nlohmann::ordered_json;

std::string jsonErrorText(const nlohmann::json::exception& error) {
  if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
    // "[json.exception.parse_error.101] parse error at line 1, column 5:
    // syntax error while parsing value - invalid literal; last read: 'x'":
    // up to the text read, the library's own words, which quote nothing.
    std::string_view message = parse->what();
    const std::size_t words = message.find(": ");
    message = words == std::string_view::npos ? std::string_view() : message.substr(words + 2);
    // Without this marker find gives npos and the message stays whole. With byte 5 the example
    // above ends as "syntax error while parsing value - invalid literal, at byte 5".
    message = message.substr(0, message.find("; last read: '"));
    std::string out(message.empty() ? std::string_view("not JSON") : message);
    if (parse->byte > 0) out += ", at byte " + std::to_string(parse->byte);
    return out;
  }
  // These name the number or the key they met.
  if (dynamic_cast<const nlohmann::json::out_of_range*>(&error))
    return error.id == 406 ? "a number out of range" : "a value out of range";
  if (dynamic_cast<const nlohmann::json::type_error*>(&error)) return "a value of the wrong type";
  return "an unreadable value";
}

std::string readErrorText(const std::exception& error) {
  if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) return jsonErrorText(*json);
  return error.what();
}

Json decodeJsonReply(const std::string& text) {
  try {
    return parseOrderedJson(text);
  } catch (const Json::exception& e) {
    throw FormatException("The reply is not JSON: " + jsonErrorText(e));
  }
}

Json decodeJsonObjectReply(const std::string& text) {
  Json value = decodeJsonReply(text);
  if (!value.is_object()) throw FormatException(std::string("The reply is not a JSON object but ") + value.type_name());
  return value;
}

const Json& jsonMember(const Json& object, const char* key) {
  // Static because it is handed out by reference. A member that is found is a reference into
  // object, which the caller must keep alive while using it.
  static const Json missing;
  if (!object.is_object()) return missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

std::optional<std::int64_t> jsonWholeNumber(const Json& value) {
  // Tested first because is_number_integer is true for unsigned values too: 9223372036854775808
  // would come out negative there instead of giving none.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> jsonWholeFigure(const Json& value) {
  // Integers keep the full 64-bit range; the bound below is for doubles only. 1e3 gives 1000, 2.5
  // gives none.
  if (!value.is_number_float()) return jsonWholeNumber(value);
  const double d = value.get<double>();
  // 2^53: beyond it a double no longer tells neighbouring whole numbers apart.
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::string jsonKeyNames(const nlohmann::json& value) {
  if (!value.is_object()) return std::string("(") + value.type_name() + ")";
  std::string out = "{";
  // nlohmann::json holds its keys sorted, so the names come out alphabetically, whatever their
  // order in the reply.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it != value.begin()) out += ", ";
    out += it.key();
  }
  return out + "}";
}

}  // namespace sv
