#pragma once

// Uniform type identifiers over a small type tree: what item providers,
// drag items and share extensions ask. The constants are exported C
// variables like UIKit's (findable with dlsym); UTTypeConformsTo walks the
// tree, and a type the tree does not know conforms only to itself.
//
//   public.item
//     public.content, public.data
//       public.text (data, content)
//         public.plain-text > public.utf8-plain-text, public.utf16-plain-text
//         public.rtf
//       com.apple.flat-rtfd (data, content)
//       public.image (data, content) > public.png, public.jpeg
//       public.audiovisual-content (data, content)
//         public.movie, public.audio > public.mp3
//       public.url (data) > public.file-url

#include <string>
#include <string_view>

#include "platform/base/Export.h"

extern "C" {
PF_EXPORT extern const char* const kUTTypeItem;
PF_EXPORT extern const char* const kUTTypeContent;
PF_EXPORT extern const char* const kUTTypeData;
PF_EXPORT extern const char* const kUTTypeText;
PF_EXPORT extern const char* const kUTTypePlainText;
PF_EXPORT extern const char* const kUTTypeUTF8PlainText;
PF_EXPORT extern const char* const kUTTypeUTF16PlainText;
PF_EXPORT extern const char* const kUTTypeRTF;
PF_EXPORT extern const char* const kUTTypeFlatRTFD;
PF_EXPORT extern const char* const kUTTypeImage;
PF_EXPORT extern const char* const kUTTypePNG;
PF_EXPORT extern const char* const kUTTypeJPEG;
PF_EXPORT extern const char* const kUTTypeAudiovisualContent;
PF_EXPORT extern const char* const kUTTypeMovie;
PF_EXPORT extern const char* const kUTTypeAudio;
PF_EXPORT extern const char* const kUTTypeMP3;
PF_EXPORT extern const char* const kUTTypeURL;
PF_EXPORT extern const char* const kUTTypeFileURL;
}

namespace pf {

// Type identifiers compare without regard to ASCII case, as on the OS.
PF_EXPORT bool UTTypeEqual(std::string_view a, std::string_view b);
// Whether TYPE is CONFORMS_TO or lies below it in the tree.
PF_EXPORT bool UTTypeConformsTo(std::string_view type, std::string_view conformsTo);

}  // namespace pf
