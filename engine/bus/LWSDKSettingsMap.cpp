/*
 * Turns a settings string into an immutable object whose answers all come from one stored,
 * normalized string. Creation goes through the runtime: make() allocates and sends the init
 * message, whose handler calls the C++ initializer, which normalizes the text and stores it. The
 * container type is worked out from that string at each request, while equality and hash use the
 * string itself. So "l" and "X" name the same container type but are not equal maps.
 */
#include "engine/bus/LWSDKSettingsMap.h"

#include <functional>

#include "base/LWLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/Protocol.h"

// Has to agree with kSettingsLength and kUnsetCharacter below, since normalizing an empty string
// must give this same value.
extern "C" const char* const LWSDKSettingsDefault = "X";

namespace {

// Number of positions in the settings string.
constexpr std::size_t kSettingsLength = 1;
constexpr std::size_t kSecureContainerTypePosition = 0;
constexpr char kUnsetCharacter = 'X';

// Length of the UTF-8 sequence that starts with LEAD (1 for a stray byte).
std::size_t utf8SequenceLength(unsigned char lead) {
  // Judges by the first byte alone and leaves the following ones unchecked. 0xC3 gives 2, 0xE2
  // gives 3 and 0xF0 gives 4, while 0x80, 0xC0 and 0xF5 cannot start a sequence and give 1.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The first kSettingsLength characters of TEXT, padded with the unset character.
std::string normalized(std::string_view text) {
  // Counts characters, not bytes: "ex" becomes "e", an empty text becomes "X", and a two-byte
  // character is kept whole, so the result can be longer than kSettingsLength bytes.
  std::string out;
  std::size_t offset = 0;
  for (std::size_t kept = 0; kept < kSettingsLength; ++kept) {
    if (offset >= text.size()) {
      out.push_back(kUnsetCharacter);
      continue;
    }
    std::size_t n = utf8SequenceLength(static_cast<unsigned char>(text[offset]));
    // A sequence cut off by the end of the text is taken as one stray byte, which keeps offset
    // within the text. A lone 0xC3 asks for 2 bytes but only 1 is there, so n becomes 1.
    if (offset + n > text.size()) n = 1;
    out.append(text.substr(offset, n));
    offset += n;
  }
  return out;
}

// The container type a settings character names.
char containerTypeForChar(char c) {
  switch (c) {
    case 'l':
    // Unset is an expected value, so it shares the answer of 'l' without the Error line that the
    // default branch writes.
    case 'X': return 'l';
    case 'e': return 'e';
    case 'h': return 'h';
    default:
      LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Received continer type %c. This is unknown! Using default!",
                          "LWContainerType containerTypeForChar(char)", c);
      return 'l';
  }
}

pf::Protocol* copyingProtocol() {
  return pf::ProtocolBuilder("NSCopying").method(pf::msg::NSObject::copyWithZone).build();
}

}  // namespace

pf::Class* LWSDKSettingsMap::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWSDKSettingsMap");
    // Taken before build() so that the description handler below can capture the class for its
    // call to super.
    pf::Class* self = builder.cls();
    builder.native<LWSDKSettingsMap>()
        .protocol(copyingProtocol())
        .method(lw::msg::LWSDKSettingsMap::initWithStringRepresentation,
                [](LWSDKSettingsMap* map, pf::Sel, const std::optional<std::string>& text) -> pf::Id {
                  map->initWithStringRepresentation(text);
                  return pf::retain(map);
                })
        .method(pf::msg::NSObject::init,
                [](LWSDKSettingsMap* map, pf::Sel) {
                  // Plain init goes through the other initializer's message with no text, so it
                  // ends with the representation "X".
                  return lw::msg::LWSDKSettingsMap::initWithStringRepresentation(map, std::nullopt);
                })
        .method(lw::msg::LWSDKSettingsMap::stringRepresentation,
                [](LWSDKSettingsMap* map, pf::Sel) -> std::string { return map->stringRepresentation(); })
        .method(lw::msg::LWSDKSettingsMap::secureContainerType,
                [](LWSDKSettingsMap* map, pf::Sel) -> char { return map->secureContainerType(); })
        .method(lw::msg::LWSDKSettingsMap::isEqualToSettings,
                [](LWSDKSettingsMap* map, pf::Sel, const pf::Id& other) {
                  // The cast gives null for an object of another class, and isEqualToSettings()
                  // answers false to null.
                  return map->isEqualToSettings(dynamic_cast<const LWSDKSettingsMap*>(other.get()));
                })
        .method(pf::msg::NSObject::isEqual,
                [](LWSDKSettingsMap* map, pf::Sel, const pf::Id& other) {
                  return map->isEqualToSettings(dynamic_cast<const LWSDKSettingsMap*>(other.get()));
                })
        .method(pf::msg::NSObject::hash,
                [](LWSDKSettingsMap* map, pf::Sel) -> pf::UInteger {
                  // Hashes the same string that equality compares, so equal maps have equal
                  // hashes.
                  return std::hash<std::string>()(map->stringRepresentation());
                })
        .method(pf::msg::NSObject::copyWithZone, [](LWSDKSettingsMap* map, pf::Sel, void* const&) -> pf::Id {
          // Immutable: a copy is the map itself.
          return pf::retain(map);
        });
    builder.method(pf::msg::NSObject::description, [self](LWSDKSettingsMap* map, pf::Sel) -> std::string {
      // Super is looked up from the captured class, not from the map's own class. For an instance
      // of a subclass, the latter would lead back to this handler without end.
      const std::string base = pf::msg::NSObject::description.sendSuper(pf::classGetSuperclass(self), map);
      return pf::format("%@ '%@'", base, map->stringRepresentation());
    });
    return builder.build();
  }();
  return cls;
}

std::shared_ptr<LWSDKSettingsMap> LWSDKSettingsMap::make(std::optional<std::string_view> representation) {
  pf::Id object = pf::msg::NSObject::alloc(runtimeClass());
  std::optional<std::string> text;
  if (representation) text.emplace(*representation);
  // The result is what the initializer answers, not the allocated object itself, and is null if
  // that answer is no LWSDKSettingsMap.
  return std::dynamic_pointer_cast<LWSDKSettingsMap>(
      lw::msg::LWSDKSettingsMap::initWithStringRepresentation(object, text));
}

void LWSDKSettingsMap::initWithStringRepresentation(std::optional<std::string_view> representation) {
  representation_ = normalized(representation.value_or(std::string_view()));
  // The representation is set before this line, so the logged description shows the normalized
  // string and not the text passed in.
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Initialized settings map: %@",
                      "-[LWSDKSettingsMap initWithStringRepresentation:]",
                      pf::FormatArg::lazyObject([this] { return description(); }));
}

char LWSDKSettingsMap::secureContainerType() const {
  const std::string& r = representation_;
  // A character of more than one byte is none of the known ones.
  char c = r.size() == kSettingsLength ? r[kSecureContainerTypePosition] : '?';
  return containerTypeForChar(c);
}

bool LWSDKSettingsMap::isEqualToSettings(const LWSDKSettingsMap* other) const noexcept {
  return other && other->representation_ == representation_;
}

std::string LWSDKSettingsMap::description() const { return pf::msg::NSObject::description(this); }

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWSDKSettingsMap", &LWSDKSettingsMap::runtimeClass);
