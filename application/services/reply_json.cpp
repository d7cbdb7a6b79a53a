#include "services/reply_json.hpp"

#include <cmath>
#include <limits>

#include "platform/errors.hpp"
#include "utils/ordered_json.hpp"

namespace sv {

using Json = nlohmann::ordered_json;

Json decodeJsonReply(const std::string& text) {
  Json value = parseOrderedJsonOrDiscarded(text);
  if (value.is_discarded()) throw FormatException("The reply is not JSON");
  return value;
}

Json decodeJsonObjectReply(const std::string& text) {
  Json value = decodeJsonReply(text);
  if (!value.is_object()) throw FormatException(std::string("The reply is not a JSON object but ") + value.type_name());
  return value;
}

const Json& jsonMember(const Json& object, const char* key) {
  static const Json missing;
  if (!object.is_object()) return missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

std::optional<std::int64_t> jsonWholeNumber(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> jsonWholeFigure(const Json& value) {
  if (!value.is_number_float()) return jsonWholeNumber(value);
  const double d = value.get<double>();
  // 2^53: beyond it a double no longer tells neighbouring whole numbers apart.
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::string jsonKeyNames(const nlohmann::json& value) {
  if (!value.is_object()) return std::string("(") + value.type_name() + ")";
  std::string out = "{";
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it != value.begin()) out += ", ";
    out += it.key();
  }
  return out + "}";
}

}  // namespace sv
