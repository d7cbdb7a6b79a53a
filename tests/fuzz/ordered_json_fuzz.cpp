// The order-keeping reader against the library it stands in for: the same
// tree or the same error for every text, read whole and read in slices;
// only a NUL byte, which ends the text for the library, is refused there.
//
// Input: one byte that chooses the slices, then the text. Its low six bits
// are the first slice less one (1 to 64 bytes); with bit 6 set each slice
// is twice the one before, with bit 7 set the slices take turns between
// that size and one byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "utils/ordered_json.hpp"

namespace {

using sv::fuzz::Json;
using sv::fuzz::require;

// The library's own ordered parse copies an object's members, value and
// all, each time the object outgrows its room, and the copy recurses: a few
// thousand levels overflow the stack in the library itself. Deeper texts
// are read by the reader whole and in slices, and the two compared.
constexpr std::size_t kLibraryNesting = 512;

struct Reading {
  std::optional<Json> tree;
  bool libraryError = false;  // an error of the library's own types
  int errorId = 0;
  std::string error;
};

template <class Read>
Reading reading(Read&& read) {
  Reading r;
  try {
    r.tree = read();
  } catch (const nlohmann::json::exception& e) {
    r.libraryError = true;
    r.errorId = e.id;
    r.error = e.what();
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

// `nul`: the text holds a NUL byte, where the library stops reading and
// the reader refuses it, as it refuses any other byte after the value.
void compare(const Reading& library, const Reading& ours, const std::string& how, std::size_t nesting, bool nul) {
  const bool refusable = nesting > sv::fuzz::kRefusableNesting;
  if (nul && library.tree) {
    if (ours.tree)
      sv::fuzz::fault(how + " reads a text with a NUL byte after its value: " + sv::fuzz::shown(*ours.tree));
    require(ours.libraryError || refusable, how + " refuses a text with a NUL byte as \"" + ours.error + "\"");
  } else if (library.tree && ours.tree) {
    require(sv::fuzz::sameTree(*library.tree, *ours.tree),
            how + " gives " + sv::fuzz::shown(*ours.tree) + ", the library " + sv::fuzz::shown(*library.tree));
  } else if (library.tree) {
    require(refusable, how + " refuses what the library reads: " + ours.error);
  } else if (ours.tree) {
    sv::fuzz::fault(how + " reads what the library refuses (" + library.error + "): " + sv::fuzz::shown(*ours.tree));
  } else if (!refusable) {
    require(ours.libraryError && ours.errorId == library.errorId && ours.error == library.error,
            how + " raises \"" + ours.error + "\", the library \"" + library.error + "\"");
  }
}

Json readInSlices(std::string_view text, std::uint8_t choice) {
  const std::size_t first = 1 + (choice & 0x3F);
  const bool growing = (choice & 0x40) != 0;
  const bool alternating = (choice & 0x80) != 0;
  sv::OrderedJsonReader reader(text);
  std::size_t slice = first;
  std::size_t calls = 0;
  while (!reader.advance(slice)) {
    require(!reader.done(), "the reader says it is done and not done");
    // Each call reads at least one token.
    require(++calls <= text.size() + 1, "the reader makes no progress");
    if (growing && slice < (std::size_t{1} << 20)) slice *= 2;
    if (alternating) slice = slice == 1 ? first : 1;
  }
  require(reader.done(), "the reader has read the text and is not done");
  require(reader.advance(slice), "a done reader reads on");
  return reader.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string text = sv::fuzz::textOf(data + 1, size - 1);
  const std::size_t nesting = sv::fuzz::nestingOf(text);

  const Reading whole = reading([&] { return sv::parseOrderedJson(text); });
  const std::string sliced = "the reader in slices (choice " + std::to_string(choice) + ")";
  const bool nul = text.find('\0') != std::string::npos;
  if (nesting > kLibraryNesting) {
    compare(whole, reading([&] { return readInSlices(text, choice); }), sliced, nesting, false);
    return 0;
  }
  const Reading library = reading([&] { return Json::parse(text); });
  compare(library, whole, "parseOrderedJson", nesting, nul);
  compare(library, reading([&] { return readInSlices(text, choice); }), sliced, nesting, nul);
  return 0;
}
