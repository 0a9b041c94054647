/*
 * Normalizes UTF-8 text by way of ICU's UTF-16 strings and measures its length in UTF-16 units,
 * with failures to normalize reported as nullopt.
 */
#include "platform/text/Unicode.h"

#include <unicode/normalizer2.h>

#include "platform/foundation/StringValue.h"
#include "platform/text/detail/IcuText.h"

namespace pf {
namespace {

using Instance = const icu::Normalizer2* (*)(UErrorCode&);

std::optional<std::string> normalize(std::string_view utf8, Instance instance) {
  // Validity is checked first because fromUTF8 would replace bad bytes with U+FFFD and the result
  // would name a different text. The size check protects its narrowing to 32 bits.
  if (utf8.size() > icutext::kMaxText || !isValidUTF8(utf8)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString normal = normalizer->normalize(icutext::fromUTF8(utf8), status);
  if (U_FAILURE(status)) return std::nullopt;
  return icutext::toUTF8(normal);
}

}  // namespace

std::optional<std::string> decomposedStringWithCanonicalMapping(std::string_view utf8) {
  return normalize(utf8, &icu::Normalizer2::getNFDInstance);
}

std::optional<std::string> precomposedStringWithCanonicalMapping(std::string_view utf8) {
  return normalize(utf8, &icu::Normalizer2::getNFCInstance);
}

std::optional<std::string> fileSystemRepresentation(std::string_view path) {
  // A path holding NUL names no file: the host would read it only up to the NUL.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return decomposedStringWithCanonicalMapping(path);
}

// A two-byte "é" counts 1 and a four-byte emoji counts 2, a surrogate pair. Ill-formed bytes are
// counted as their U+FFFD replacements.
UInteger utf16Length(std::string_view utf8) {
  if (utf8.size() > icutext::kMaxText) return utf8.size();  // more than any string the OS holds
  return static_cast<UInteger>(icutext::fromUTF8(utf8).length());
}

}  // namespace pf
