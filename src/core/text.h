#pragma once
// Text helpers shared by every layer: Unicode trimming and upper-casing, lossy UTF-8 decoding,
// and counting or cutting by Unicode scalar values rather than bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace hl {

// Removes leading and trailing characters with the Unicode White_Space property; inner ones stay.
// The result views the input.
std::string_view trim_unicode(std::string_view text);

// Full Unicode upper-casing without locale rules: one character may become several ("ß" -> "SS").
// Bytes that are not valid UTF-8 are copied unchanged.
std::string to_upper_full(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subpart of `bytes` with one U+FFFD; valid input is returned as is.
std::string decode_utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// The first `n` Unicode scalar values of valid UTF-8 text (all of it when it has fewer).
std::string_view truncate_chars(std::string_view text, std::size_t n);

}  // namespace hl
