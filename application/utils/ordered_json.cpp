#include "utils/ordered_json.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
    std::unordered_map<std::string_view, std::size_t> places;
    places.reserve(n);
    for (std::size_t i = 0; i < n; ++i) note(i, places.emplace(members[i].first, i).first->second);
  }
  if (firstOf.empty()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (firstOf[i] != i) {
      members[firstOf[i]].second = std::move(members[i].second);
    } else {
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
  }
  members.resize(kept);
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

}  // namespace

Json parseOrderedJson(std::string_view text) {
  TreeBuilder builder;
  Json::sax_parse(text, &builder);
  return std::move(builder.root);
}

}  // namespace sv
