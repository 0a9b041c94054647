/*
 * Turns a settings string, at present one character long, into an immutable object that names a
 * container type. Text is normalized once at initialization, and equality, hash, description and
 * the type lookup all work from that stored form. The runtime methods mostly forward to the C++
 * ones; description goes the other way, with the C++ method sending the runtime message. The
 * container type is worked out on each request, so an unknown character is kept in the string and
 * logged whenever the type is asked for.
 */
#include "engine/LWSDKSettingsMap.h"

#include <functional>

#include "engine/LWLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/Protocol.h"

extern "C" const char* const LWSDKSettingsDefault = "X";

namespace {

// Number of positions in the settings string.
constexpr std::size_t kSettingsLength = 1;
constexpr std::size_t kSecureContainerTypePosition = 0;
constexpr char kUnsetCharacter = 'X';

// Length of the UTF-8 sequence that starts with LEAD (1 for a stray byte).
std::size_t utf8SequenceLength(unsigned char lead) {
  // Bytes that cannot start a sequence count as one: 0x80 to 0xC1 reach the last line, and 0xF5 to
  // 0xFF fail the upper bound in the next test. For example, 0xC3 gives 2 and 0xF5 gives 1.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The first kSettingsLength characters of TEXT, padded with the unset character.
std::string normalized(std::string_view text) {
  std::string out;
  std::size_t offset = 0;
  for (std::size_t kept = 0; kept < kSettingsLength; ++kept) {
    // Missing positions are filled, so empty text becomes "X", while "le" is cut to "l".
    if (offset >= text.size()) {
      out.push_back(kUnsetCharacter);
      continue;
    }
    std::size_t n = utf8SequenceLength(static_cast<unsigned char>(text[offset]));
    // A sequence cut off by the end of the text is taken as a single byte: 0xE2 0x82 announces
    // three bytes but has two, so only 0xE2 is kept. Whether the following bytes are valid
    // continuations is not checked.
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
    // An unset position means the same type as 'l', without the error that an unknown character
    // logs. The match is case sensitive, so 'L' is unknown.
    case 'X':
      return 'l';
    case 'e':
      return 'e';
    case 'h':
      return 'h';
    default:
      LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Received continer type %c. This is unknown! Using default!",
                          "LWContainerType containerTypeForChar(char)", c);
      return 'l';
  }
}

pf::Protocol* copyingProtocol() {
  return pf::ProtocolBuilder("NSCopying").instanceMethod<pf::Id(void*)>("copyWithZone:").build();
}

}  // namespace

pf::Class* LWSDKSettingsMap::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWSDKSettingsMap");
    pf::Class* self = builder.cls();
    builder.native<LWSDKSettingsMap>()
        .protocol(copyingProtocol())
        .instanceMethod("initWithStringRepresentation:",
                        [](LWSDKSettingsMap* map, pf::Sel, const std::optional<std::string>& text) -> pf::Id {
                          map->initWithStringRepresentation(text);
                          return pf::retain(map);
                        })
        .instanceMethod("init",
                        [](LWSDKSettingsMap* map, pf::Sel) -> pf::Id {
                          static const pf::Sel kInit = pf::sel("initWithStringRepresentation:");
                          // Plain init goes through the runtime message with no text, so a
                          // subclass that overrides the designated initializer is still called.
                          // The result here is a map holding "X".
                          return pf::send<pf::Id(std::optional<std::string>)>(map, kInit,
                                                                               std::optional<std::string>());
                        })
        .instanceMethod("stringRepresentation",
                        [](LWSDKSettingsMap* map, pf::Sel) -> std::string { return map->stringRepresentation(); })
        .instanceMethod("secureContainerType",
                        [](LWSDKSettingsMap* map, pf::Sel) -> char { return map->secureContainerType(); })
        .instanceMethod("isEqualToSettings:",
                        [](LWSDKSettingsMap* map, pf::Sel, const pf::Id& other) {
                          return map->isEqualToSettings(dynamic_cast<const LWSDKSettingsMap*>(other.get()));
                        })
        .instanceMethod("isEqual:",
                        [](LWSDKSettingsMap* map, pf::Sel, const pf::Id& other) {
                          // The cast gives null for nil or an object of another class, which then
                          // compares as unequal.
                          return map->isEqualToSettings(dynamic_cast<const LWSDKSettingsMap*>(other.get()));
                        })
        .instanceMethod("hash",
                        [](LWSDKSettingsMap* map, pf::Sel) -> pf::UInteger {
                          // The hash is taken from the same string that equality compares, so
                          // equal maps have equal hashes, as hashed collections require.
                          return std::hash<std::string>()(map->stringRepresentation());
                        })
        .instanceMethod("copyWithZone:", [](LWSDKSettingsMap* map, pf::Sel, void* const&) -> pf::Id {
          // Immutable: a copy is the map itself.
          return pf::retain(map);
        });
    builder.instanceMethod("description", [self](LWSDKSettingsMap* map, pf::Sel cmd) -> std::string {
      // The superclass is taken from the class built here, not from the object's own class. For an
      // instance of a subclass, the latter would lead back to this method and recurse without end.
      const std::string base = pf::sendSuper<std::string()>(pf::classGetSuperclass(self), map, cmd);
      return pf::format("%@ '%@'", base, map->stringRepresentation());
    });
    return builder.build();
  }();
  return cls;
}

std::shared_ptr<LWSDKSettingsMap> LWSDKSettingsMap::make(std::optional<std::string_view> representation) {
  static const pf::Sel kAlloc = pf::sel("alloc");
  static const pf::Sel kInit = pf::sel("initWithStringRepresentation:");
  pf::Id object = pf::send<pf::Id()>(runtimeClass(), kAlloc);
  std::optional<std::string> text;
  // An absent representation stays absent in the message; the initializer then treats it like
  // empty text.
  if (representation) text.emplace(*representation);
  return std::dynamic_pointer_cast<LWSDKSettingsMap>(
      pf::send<pf::Id(std::optional<std::string>)>(object, kInit, text));
}

void LWSDKSettingsMap::initWithStringRepresentation(std::optional<std::string_view> representation) {
  // This must come before the log call, because the description given to it reads the stored
  // string.
  representation_ = normalized(representation.value_or(std::string_view()));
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

std::string LWSDKSettingsMap::description() const {
  static const pf::Sel kDescription = pf::sel("description");
  // Sending the message lets a subclass's description win. The cast is there because send takes a
  // non-const object; the method built above only reads the map.
  return pf::send<std::string()>(const_cast<LWSDKSettingsMap*>(this), kDescription);
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWSDKSettingsMap", &LWSDKSettingsMap::runtimeClass);
