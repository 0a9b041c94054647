/*
 * Keeps one binary property list per extension in a folder under the device's root and turns it
 * back into a record on request. Installing checks the identifier, creates the folder, encodes the
 * record and writes it atomically; a lookup checks the identifier, then reads, parses and decodes.
 * Listing sends each matching file name through that same lookup, so a record has to pass the same
 * checks either way. Nothing is cached between calls, so a change on disk shows at the next one.
 */
#include "platform/extensions/ExtensionStore.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf {
namespace {

constexpr const char* kSuffix = ".plist";

std::filesystem::path folder(Device& device) { return device.root() / "extensions"; }

const char* extensionOutcomeName(ExtensionOutcome outcome) {
  switch (outcome) {
    case ExtensionOutcome::Cancel: return "cancel";
    case ExtensionOutcome::Interrupt: return "interrupt";
    default: return "complete";
  }
}

Plist encodeExtension(const InstalledExtension& ext) {
  Plist::Array items;
  for (const auto& info : ext.answer.returnedItems) items.push_back(info);
  PlistDictionary answer{{"outcome", extensionOutcomeName(ext.answer.outcome)},
                         {"returnedItems", Plist(std::move(items))},
                         {"errorDomain", ext.answer.errorDomain},
                         {"errorCode", ext.answer.errorCode}};
  return PlistDictionary{{"identifier", ext.identifier},       {"point", ext.point},
                         {"displayName", ext.displayName},     {"containingApp", ext.containingApp},
                         {"answer", Plist(std::move(answer))}, {"runsProcess", ext.runsProcess}};
}

// A missing key and a value that is not a string both give "", so a caller cannot tell them from a
// stored empty string.
std::string text(const Plist& dict, std::string_view key) {
  const Plist* value = dict.find(key);
  return value && value->asString() ? *value->asString() : std::string();
}

// Only a non-empty identifier is required. A record without "point" gets an empty one, not the
// struct's share services default, because the initializer below sets that field explicitly.
std::optional<InstalledExtension> decodeExtension(const Plist& plist) {
  if (!plist.isDictionary() || text(plist, "identifier").empty()) return std::nullopt;
  InstalledExtension ext{text(plist, "identifier"),
                         text(plist, "point"),
                         text(plist, "displayName"),
                         text(plist, "containingApp"),
                         {}};
  if (const Plist* runs = plist.find("runsProcess")) ext.runsProcess = runs->boolValue();
  if (const Plist* answer = plist.find("answer")) {
    std::string outcome = text(*answer, "outcome");
    // An unknown or missing outcome reads as Complete, which matches the default branch used when
    // encoding.
    ext.answer.outcome = outcome == "cancel"      ? ExtensionOutcome::Cancel
                         : outcome == "interrupt" ? ExtensionOutcome::Interrupt
                                                  : ExtensionOutcome::Complete;
    if (const Plist* items = answer->find("returnedItems"); items && items->asArray())
      for (const auto& item : *items->asArray())
        if (item.asDictionary()) ext.answer.returnedItems.push_back(*item.asDictionary());
    // An empty domain keeps the struct's default, as a missing code does below, so a cancellation
    // still has an error to hand over.
    if (!text(*answer, "errorDomain").empty()) ext.answer.errorDomain = text(*answer, "errorDomain");
    if (const Plist* code = answer->find("errorCode"); code && code->asInt64()) ext.answer.errorCode = *code->asInt64();
  }
  return ext;
}

}  // namespace

// The allowed characters leave out '/', so the name stays a single component of the folder:
// "com.example.share" passes, "a/b", ".hidden" and "a..b" do not. The cast is needed because
// isalnum is undefined for negative char values.
bool ExtensionStore::isPlainIdentifier(const std::string& id) {
  if (id.empty() || id.front() == '.' || id.find("..") != std::string::npos) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

Status ExtensionStore::install(Device& device, const InstalledExtension& extension) {
  if (!ExtensionStore::isPlainIdentifier(extension.identifier))
    return Failure::make(StatusCode::IllegalArgument, "not an extension identifier");
  Env& env = unconfinedEnv();
  if (Status made = env.makeDirectories(folder(device), 0700); !made.ok()) return made;
  auto bytes = encodeExtension(extension).write(PlistFormat::Binary);
  if (!bytes) return Failure::make(StatusCode::NotSupported, "extension record does not encode");
  // The file name comes from the identifier alone, so installing an identifier again writes to the
  // same file.
  return env.writeFileAtomically(folder(device) / (extension.identifier + kSuffix), *bytes);
}

std::optional<InstalledExtension> ExtensionStore::find(Device& device, const std::string& identifier) {
  if (!ExtensionStore::isPlainIdentifier(identifier)) return std::nullopt;
  auto bytes = unconfinedEnv().readFile(folder(device) / (identifier + kSuffix));
  // A record that cannot be read gives nothing without a log line; only one that was read but does
  // not decode is reported below.
  if (!bytes.ok()) return std::nullopt;
  auto plist = Plist::read(bytes.value());
  auto ext = plist ? decodeExtension(*plist) : std::nullopt;
  if (!ext) systemLog(format("Extension record of %@ does not read back", identifier).c_str());
  return ext;
}

std::vector<InstalledExtension> ExtensionStore::installed(Device& device, const std::optional<std::string>& point) {
  std::vector<InstalledExtension> out;
  auto names = unconfinedEnv().list(folder(device));
  if (!names.ok()) return out;
  std::vector<std::string> sorted = names.value();
  // Sorting makes the result independent of the order in which the folder is listed.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& name : sorted) {
    // The length test drops a file named just ".plist", which would leave an empty identifier;
    // "a.plist" has 7 characters against 6 and gives "a".
    if (name.size() <= std::string(kSuffix).size() || !name.ends_with(kSuffix)) continue;
    auto ext = find(device, name.substr(0, name.size() - std::string(kSuffix).size()));
    if (ext && (!point || ext->point == *point)) out.push_back(*ext);
  }
  return out;
}

}  // namespace pf
