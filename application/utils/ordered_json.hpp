// Reading JSON text from outside: into a tree that keeps each object's key
// order, in time linear in the text, and never deeper than a fixed bound.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/async.hpp"

namespace sv {

// The deepest nesting of arrays and objects read from outside. No reply
// comes near it; the library copies, dumps and compares a tree by
// recursion, so a value nested tens of thousands deep would overflow the
// stack wherever it went. Deeper text is refused as text that is not JSON
// is: the same parse_error type, from every reader below.
inline constexpr std::size_t kMaxJsonDepth = 256;

// As nlohmann::ordered_json::parse: the same tree, the same errors for
// text that is not JSON, and a repeated key keeps its first place and its
// last value. Only white space may follow the value: the library ends the
// text at a NUL byte, and so would read "{}\0garbage" as "{}"; here that is
// a parse_error like any other byte after the value. The library's ordered parse looks every new key up among the
// keys before it, so an object of thousands of keys (an account's devices,
// its groups) costs the square of their number; this one does not.
nlohmann::ordered_json parseOrderedJson(std::string_view text);
// The same without exceptions, as the library's parse(text, nullptr,
// false): a discarded value for text that is not JSON or nests too deep.
nlohmann::ordered_json parseOrderedJsonOrDiscarded(std::string_view text);

// parseOrderedJson's reading a slice at a time, so that a reply of
// megabytes is read between the other work of the main loop: each advance()
// reads about `bytes` more of the text (whole tokens) and says whether the
// text is read. The text must outlive the reader. An error is raised as
// parseOrderedJson raises it, by the advance() that meets it.
class OrderedJsonReader {
 public:
  explicit OrderedJsonReader(std::string_view text);
  ~OrderedJsonReader();
  OrderedJsonReader(const OrderedJsonReader&) = delete;
  OrderedJsonReader& operator=(const OrderedJsonReader&) = delete;

  bool advance(std::size_t bytes);
  bool done() const;
  // The tree, once done.
  nlohmann::ordered_json take();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads `text` with an OrderedJsonReader a slice (a small part of a
// frame's time) per turn of the main loop; none once `stop`, asked after
// each turn, says the reader no longer wants it. The text must outlive the
// read; errors are parseOrderedJson's.
Task<std::optional<nlohmann::ordered_json>> readOrderedJsonInTurns(std::string_view text,
                                                                   std::function<bool()> stop = {});

// As nlohmann::json::parse(text), for readers that want its sorted keys,
// with the same bound, and the same refusal of a NUL after the value.
nlohmann::json parseJson(std::string_view text);
// The same without exceptions: a discarded value for text that is not JSON
// or nests too deep.
nlohmann::json parseJsonOrDiscarded(std::string_view text);

}  // namespace sv
