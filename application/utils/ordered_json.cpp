#include "utils/ordered_json.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "utils/text_places.hpp"

namespace sv {

namespace {

using Json = nlohmann::ordered_json;
using String = Json::string_t;
// An open object's members: the key is not const here, so a growing list
// moves its members instead of copying them (and their subtrees), which the
// library's own member list does.
using Members = std::vector<std::pair<String, Json>>;

// Keys go in as they come; a closed object gives up its repeats in one pass
// (they are rare: no backend sends them on purpose).
void foldRepeats(Members& members) {
  const std::size_t n = members.size();
  if (n < 2) return;
  // For each member, the place of the first member with its key.
  std::vector<std::size_t> firstOf;
  auto note = [&](std::size_t i, std::size_t first) {
    if (first == i) return;
    if (firstOf.empty()) {
      firstOf.resize(n);
      for (std::size_t k = 0; k < n; ++k) firstOf[k] = k;
    }
    firstOf[i] = first;
  };
  constexpr std::size_t kSearched = 12;
  if (n <= kSearched) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (members[j].first == members[i].first) {
          note(i, j);
          break;
        }
  } else {
    // An object of a large reply has tens of thousands of members.
    TextPlaces places(n);
    for (std::size_t i = 0; i < n; ++i) note(i, places.firstOf(members[i].first, i));
  }
  if (firstOf.empty()) return;
  // Compaction moves a kept member down before its later repeats come, so a
  // repeat's value goes where its first now is: a first member's entry
  // becomes its new place once it is kept (repeats still name their first's
  // old place, which is always before them).
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (firstOf[i] != i) {
      members[firstOf[firstOf[i]]].second = std::move(members[i].second);
    } else {
      if (kept != i) members[kept] = std::move(members[i]);
      firstOf[i] = kept++;
    }
  }
  members.resize(kept);
}

// Text nested past kMaxJsonDepth; `byte` counts from 1, 0 when not known.
[[noreturn]] void refuseDepth(std::size_t byte) {
  throw Json::parse_error::create(
      101, byte, "syntax error while parsing value - nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
      nullptr);
}

// The byte (from 1) of the bracket that opens a level past kMaxJsonDepth,
// 0 when none does. Only brackets outside strings count, which for JSON
// text is its depth; other text is refused by the parse anyway.
std::size_t tooDeepAt(std::string_view text) {
  std::size_t depth = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    switch (text[i]) {
      case '"':
        while (++i < n && text[i] != '"')
          if (text[i] == '\\') ++i;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return i + 1;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return 0;
}

// A number the library reads and from_chars does not (beyond a double's
// range, too large or too small): with strtod, as the library reads it, in
// the C locale whatever the program's.
double readDouble(const char* start, const char* end) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string token(start, end);
  return cLocale ? strtod_l(token.c_str(), nullptr, cLocale) : std::strtod(token.c_str(), nullptr);
}

class TreeBuilder {
 public:
  Json root;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const String&) { return put(v); }
  bool string(String& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object(), true); }
  bool start_array(std::size_t) { return open(Json::array(), false); }
  bool end_object() {
    Open& top = open_[--depth_];
    foldRepeats(top.members);
    // Added at the end: the library's own insertion would look each key up.
    auto& members = static_cast<std::vector<std::pair<const String, Json>>&>(top.value->get_ref<Json::object_t&>());
    members.reserve(top.members.size());
    for (auto& [k, v] : top.members) members.emplace_back(std::move(k), std::move(v));
    top.members.clear();
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(String& k) {
    key_ = std::move(k);
    return true;
  }
  // Raised as the library's own parse raises it, of the same type.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  struct Open {
    Json* value;
    bool object;
    Members members;  // an object's, until it closes
  };

  // Where the parse stands. A value open in its parent stays where it is:
  // nothing is added to the parent until it closes.
  template <class V>
  Json* place(V&& v) {
    if (depth_ == 0) {
      root = Json(std::forward<V>(v));
      return &root;
    }
    Open& top = open_[depth_ - 1];
    if (top.object) return &top.members.emplace_back(std::move(key_), std::forward<V>(v)).second;
    return &top.value->get_ref<Json::array_t&>().emplace_back(std::forward<V>(v));
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(Json v, bool object) {
    if (depth_ == kMaxJsonDepth) refuseDepth(0);
    Json* at = place(std::move(v));
    // The levels stay made, so the thousands of small objects of a large
    // reply reuse one member list each.
    if (depth_ == open_.size()) open_.emplace_back();
    Open& top = open_[depth_++];
    top.value = at;
    top.object = object;
    return true;
  }
  std::vector<Open> open_;
  std::size_t depth_ = 0;
  String key_;
};

// The library's lexer takes a NUL byte for the end of the text (as of a C
// string), so it reads "{}\0garbage" as "{}". A NUL within a value is its
// error already; one it accepted stood after the whole value, and is
// refused as any other byte there is. `byte` counts from 1.
[[noreturn]] void refuseAfterValue(std::size_t byte) {
  throw Json::parse_error::create(
      101, byte, "syntax error while parsing value - unexpected byte after the value; expected end of input", nullptr);
}

// The place (from 1) of the first NUL byte, 0 when there is none.
std::size_t nulAt(std::string_view text) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) + 1 : 0;
}

// The whole text through the library's own parser: what decides an error
// (and its exact message), and the tree of what the reader below leaves to
// it.
Json parseWhole(std::string_view text) {
  TreeBuilder builder;
  Json::sax_parse(text, &builder);
  if (const std::size_t nul = nulAt(text)) refuseAfterValue(nul);
  return std::move(builder.root);
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(String& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at `p` (before `end`), 0
// when there is none: the ranges of the library's lexer, which are
// Unicode's.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
  auto in = [&](std::size_t i, unsigned lo, unsigned hi) { return p + i < end && p[i] >= lo && p[i] <= hi; };
  const unsigned c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

}  // namespace

// A strict reader of its own that stops between tokens. It reads what the
// library reads, the same way; at an error it hands the whole text to the
// library's parser, which raises the library's own error (with its place
// and wording).
struct OrderedJsonReader::Impl {
  explicit Impl(std::string_view text) : begin(text.data()), at(text.data()), end(text.data() + text.size()) {
    // The library skips a byte-order mark at the very start, and only there.
    if (text.size() >= 3 && std::memcmp(at, "\xEF\xBB\xBF", 3) == 0) at += 3;
  }

  enum class Want { value, valueOrClose, keyOrClose, key, colon, commaOrClose, nothing };
  struct Level {
    bool object;
  };

  const char* begin;
  const char* at;
  const char* end;
  Want want = Want::value;
  std::vector<Level> levels;
  TreeBuilder builder;
  String scratch;
  bool finished = false;

  std::string_view text() const { return {begin, static_cast<std::size_t>(end - begin)}; }

  // The library decides; it reads what this reader would not.
  void handOver() {
    builder.root = parseWhole(text());
    finished = true;
  }

  bool advance(std::size_t bytes) {
    if (finished) return true;
    const char* limit = static_cast<std::size_t>(end - at) > bytes ? at + bytes : end;
    if (!step(limit)) handOver();
    return finished;
  }

  // False for what only the library may judge.
  bool step(const char* limit) {
    while (true) {
      while (at < end && isSpace(*at)) ++at;
      if (at == end) {
        if (want != Want::nothing) return false;
        finished = true;
        return true;
      }
      if (at >= limit) return true;
      switch (want) {
        case Want::nothing:
          return false;
        case Want::colon:
          if (*at != ':') return false;
          ++at;
          want = Want::value;
          break;
        case Want::commaOrClose:
          if (*at == ',') {
            ++at;
            want = levels.back().object ? Want::key : Want::value;
          } else if (!close()) {
            return false;
          }
          break;
        case Want::keyOrClose:
        case Want::key:
          if (*at == '"') {
            if (!readString()) return false;
            builder.key(scratch);
            want = Want::colon;
          } else if (want != Want::keyOrClose || !close()) {
            return false;
          }
          break;
        case Want::valueOrClose:
          if (*at == ']') {
            if (!close()) return false;
            break;
          }
          [[fallthrough]];
        case Want::value:
          if (!value()) return false;
          break;
      }
    }
  }

  void afterValue() { want = levels.empty() ? Want::nothing : Want::commaOrClose; }

  bool close() {
    if (levels.empty()) return false;
    const bool object = levels.back().object;
    if (*at != (object ? '}' : ']')) return false;
    ++at;
    levels.pop_back();
    if (object)
      builder.end_object();
    else
      builder.end_array();
    afterValue();
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end - at) < word.size() || std::memcmp(at, word.data(), word.size()) != 0)
      return false;
    at += word.size();
    return true;
  }

  bool value() {
    switch (*at) {
      case '{':
        if (levels.size() == kMaxJsonDepth) refuseDepth(static_cast<std::size_t>(at - begin) + 1);
        ++at;
        builder.start_object(static_cast<std::size_t>(-1));
        levels.push_back({true});
        want = Want::keyOrClose;
        return true;
      case '[':
        if (levels.size() == kMaxJsonDepth) refuseDepth(static_cast<std::size_t>(at - begin) + 1);
        ++at;
        builder.start_array(static_cast<std::size_t>(-1));
        levels.push_back({false});
        want = Want::valueOrClose;
        return true;
      case '"':
        if (!readString()) return false;
        builder.string(scratch);
        break;
      case 't':
        if (!literal("true")) return false;
        builder.boolean(true);
        break;
      case 'f':
        if (!literal("false")) return false;
        builder.boolean(false);
        break;
      case 'n':
        if (!literal("null")) return false;
        builder.null();
        break;
      default:
        if (!readNumber()) return false;
    }
    afterValue();
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? as the library reads it:
  // a whole number as unsigned, or signed when negative, and as a double
  // when it does not fit; a double out of range is the library's error.
  bool readNumber() {
    const char* start = at;
    const char* p = at;
    if (p < end && *p == '-') ++p;
    if (p == end || !isDigit(*p)) return false;
    if (*p == '0') {
      ++p;
    } else {
      while (p < end && isDigit(*p)) ++p;
    }
    bool whole = true;
    if (p < end && *p == '.') {
      whole = false;
      ++p;
      if (p == end || !isDigit(*p)) return false;
      while (p < end && isDigit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      whole = false;
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p == end || !isDigit(*p)) return false;
      while (p < end && isDigit(*p)) ++p;
    }
    at = p;
    if (whole) {
      if (*start == '-') {
        Json::number_integer_t v = 0;
        if (std::from_chars(start, p, v).ec == std::errc()) return builder.number_integer(v);
      } else {
        Json::number_unsigned_t v = 0;
        if (std::from_chars(start, p, v).ec == std::errc()) return builder.number_unsigned(v);
      }
    }
    double v = 0;
    const auto read = std::from_chars(start, p, v);
    if (read.ec != std::errc() || read.ptr != p) v = readDouble(start, p);
    if (!std::isfinite(v))
      throw Json::out_of_range::create(406, "number overflow parsing '" + std::string(start, p) + "'", nullptr);
    return builder.number_float(v, scratch);
  }

  // The string at `at` into `scratch`.
  bool readString() {
    const char* p = at + 1;
    const char* run = p;
    // Plain text is taken in runs, without a copy per character.
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p;
    }
    if (p < end && *p == '"') {
      scratch.assign(run, p);
      at = p + 1;
      return true;
    }
    scratch.assign(run, p);
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        at = p + 1;
        return true;
      }
      if (c < 0x20) return false;
      if (c < 0x80 && c != '\\') {
        run = p;
        while (p < end) {
          const auto d = static_cast<unsigned char>(*p);
          if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
          ++p;
        }
        scratch.append(run, p);
        continue;
      }
      if (c >= 0x80) {
        const std::size_t n =
            utf8Length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
        if (n == 0) return false;
        scratch.append(p, n);
        p += n;
        continue;
      }
      if (++p == end) return false;
      switch (*p++) {
        case '"':
          scratch += '"';
          break;
        case '\\':
          scratch += '\\';
          break;
        case '/':
          scratch += '/';
          break;
        case 'b':
          scratch += '\b';
          break;
        case 'f':
          scratch += '\f';
          break;
        case 'n':
          scratch += '\n';
          break;
        case 'r':
          scratch += '\r';
          break;
        case 't':
          scratch += '\t';
          break;
        case 'u': {
          int unit = readHex(p);
          if (unit < 0) return false;
          p += 4;
          unsigned cp = static_cast<unsigned>(unit);
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
            const int low = readHex(p + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00);
          }
          appendUtf8(scratch, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // The four hex digits at `p`; -1 when they are not.
  int readHex(const char* p) const {
    if (end - p < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hexValue(p[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }
};

OrderedJsonReader::OrderedJsonReader(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
OrderedJsonReader::~OrderedJsonReader() = default;

bool OrderedJsonReader::advance(std::size_t bytes) { return impl_->advance(bytes); }
bool OrderedJsonReader::done() const { return impl_->finished; }

Json OrderedJsonReader::take() { return std::move(impl_->builder.root); }

Json parseOrderedJson(std::string_view text) {
  OrderedJsonReader reader(text);
  reader.advance(text.size());
  return reader.take();
}

Json parseOrderedJsonOrDiscarded(std::string_view text) {
  try {
    return parseOrderedJson(text);
  } catch (const Json::exception&) {
    return Json(Json::value_t::discarded);
  }
}

nlohmann::json parseJson(std::string_view text) {
  if (const std::size_t at = tooDeepAt(text)) refuseDepth(at);
  nlohmann::json value = nlohmann::json::parse(text);
  if (const std::size_t nul = nulAt(text)) refuseAfterValue(nul);
  return value;
}

nlohmann::json parseJsonOrDiscarded(std::string_view text) {
  if (tooDeepAt(text) || nulAt(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

Task<std::optional<nlohmann::ordered_json>> readOrderedJsonInTurns(std::string_view text, std::function<bool()> stop) {
  constexpr std::size_t kSlice = 256 * 1024;
  OrderedJsonReader reader(text);
  while (!reader.advance(kSlice)) {
    co_await nextLoopTurn();
    if (stop && stop()) co_return std::nullopt;
  }
  co_return reader.take();
}

}  // namespace sv
