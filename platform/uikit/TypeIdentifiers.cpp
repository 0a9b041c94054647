/*
 * Defines the exported type constants and answers equality and conformance questions about type
 * identifiers. Both public functions lower the case of their arguments first; conformance then
 * climbs from the type through a fixed table of direct parents until it meets the target or runs
 * out.
 */
#include "platform/uikit/TypeIdentifiers.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

extern "C" {
// These need the header's extern declarations above them: a const variable at namespace scope
// otherwise has internal linkage and would not be exported.
const char* const kUTTypeItem = "public.item";
const char* const kUTTypeContent = "public.content";
const char* const kUTTypeData = "public.data";
const char* const kUTTypeText = "public.text";
const char* const kUTTypePlainText = "public.plain-text";
const char* const kUTTypeUTF8PlainText = "public.utf8-plain-text";
const char* const kUTTypeUTF16PlainText = "public.utf16-plain-text";
const char* const kUTTypeRTF = "public.rtf";
const char* const kUTTypeFlatRTFD = "com.apple.flat-rtfd";
const char* const kUTTypeImage = "public.image";
const char* const kUTTypePNG = "public.png";
const char* const kUTTypeJPEG = "public.jpeg";
const char* const kUTTypeAudiovisualContent = "public.audiovisual-content";
const char* const kUTTypeMovie = "public.movie";
const char* const kUTTypeAudio = "public.audio";
const char* const kUTTypeMP3 = "public.mp3";
const char* const kUTTypeURL = "public.url";
const char* const kUTTypeFileURL = "public.file-url";
}

namespace pf {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char above 127 can become.
std::string lowercasedType(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Each known type and the types it conforms to directly.
const std::map<std::string, std::vector<std::string>>& parents() {
  // Built on first use and not freed, so it can serve calls made during static initialization or
  // exit. Keys and parents must be written in lower case, because lookups arrive lowered, and the
  // table must stay free of cycles or conforms would not end.
  static const auto* tree = new std::map<std::string, std::vector<std::string>>{
      {kUTTypeItem, {}},
      {kUTTypeContent, {kUTTypeItem}},
      {kUTTypeData, {kUTTypeItem}},
      {kUTTypeText, {kUTTypeData, kUTTypeContent}},
      {kUTTypePlainText, {kUTTypeText}},
      {kUTTypeUTF8PlainText, {kUTTypePlainText}},
      {kUTTypeUTF16PlainText, {kUTTypePlainText}},
      {kUTTypeRTF, {kUTTypeText}},
      {kUTTypeFlatRTFD, {kUTTypeData, kUTTypeContent}},
      {kUTTypeImage, {kUTTypeData, kUTTypeContent}},
      {kUTTypePNG, {kUTTypeImage}},
      {kUTTypeJPEG, {kUTTypeImage}},
      {kUTTypeAudiovisualContent, {kUTTypeData, kUTTypeContent}},
      {kUTTypeMovie, {kUTTypeAudiovisualContent}},
      {kUTTypeAudio, {kUTTypeAudiovisualContent}},
      {kUTTypeMP3, {kUTTypeAudio}},
      {kUTTypeURL, {kUTTypeData}},
      {kUTTypeFileURL, {kUTTypeURL}},
  };
  return *tree;
}

// Depth-first search through the parents. For public.mp3 against public.content it goes to
// public.audio, then public.audiovisual-content, tries public.data and public.item without a
// match, and succeeds on the second parent, public.content. Equality is tested before the lookup,
// so a type missing from the table still matches itself.
bool conforms(const std::string& type, const std::string& target) {
  if (type == target) return true;
  auto found = parents().find(type);
  if (found == parents().end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const std::string& parent) { return conforms(parent, target); });
}

}  // namespace

bool UTTypeEqual(std::string_view a, std::string_view b) { return lowercasedType(a) == lowercasedType(b); }

bool UTTypeConformsTo(std::string_view type, std::string_view conformsTo) {
  return conforms(lowercasedType(type), lowercasedType(conformsTo));
}

}  // namespace pf
