// Small text helpers shared by the core: trimming, case, whole numbers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

// Strips leading and trailing whitespace (spaces, tabs, line breaks).
std::string trimWhitespace(std::string_view text);
// The same without a copy: the part of `text` left.
std::string_view trimmedView(std::string_view text);
std::string toLowerAscii(std::string_view text);
// A whole number written in decimal, optionally signed and surrounded by
// whitespace ("4", " -12 "); none for "", "x", "4.5", "1e3" or a value
// outside the range of a 64-bit integer.
std::optional<long long> parseWholeNumber(std::string_view text);

// The text with each space between an amount and its currency made a
// non-breaking one, so a wrapping line never parts them ("100.00 zł").
std::string keepAmountsWhole(std::string_view text);

// Lengths as text fields report them, in UTF-16 code units: a character
// above U+FFFF (four bytes in UTF-8) counts two, every other one.
std::size_t utf16Length(std::string_view utf8);
// The byte length of the longest start of `utf8` that takes at most `units`
// UTF-16 code units; it never splits a character.
std::size_t utf16PrefixBytes(std::string_view utf8, std::size_t units);

}  // namespace sv
