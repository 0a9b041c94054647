/*
 * Builds one lookup table from each listed pasteboard selector to the same name with "sb_" in
 * front. The table is filled on first demand, by whichever of the two functions is called first,
 * and is neither changed nor freed afterwards. Readers can therefore share it without a lock of
 * their own.
 */
#include "dlp/pasteboard/LWPasteboardSelectorMap.h"

#include <mutex>

#include "platform/foundation/Format.h"

namespace {

// The 17 writers and 22 readers. pasteboardTypes and
// pasteboardTypesForItemSet: stay off the map: they always answer the real
// pasteboard's types.
constexpr const char* kMappedSelectors[] = {"addItems:",
                                            "color",
                                            "colors",
                                            "containsPasteboardTypes:",
                                            "containsPasteboardTypes:inItemSet:",
                                            "dataForPasteboardType:",
                                            "dataForPasteboardType:inItemSet:",
                                            "image",
                                            "images",
                                            "itemSetWithPasteboardTypes:",
                                            "items",
                                            "numberOfItems",
                                            "setColor:",
                                            "setColors:",
                                            "setData:forPasteboardType:",
                                            "setImage:",
                                            "setImages:",
                                            "setItems:",
                                            "setString:",
                                            "setStrings:",
                                            "setURL:",
                                            "setURLs:",
                                            "setValue:forPasteboardType:",
                                            "string",
                                            "strings",
                                            "URL",
                                            "URLs",
                                            "valueForPasteboardType:",
                                            "valuesForPasteboardType:inItemSet:",
                                            "hasStrings",
                                            "hasImages",
                                            "hasURLs",
                                            "hasColors",
                                            "setItems:options:",
                                            "setItemProviders:",
                                            "itemProviders",
                                            "setItemProviders:localOnly:expirationDate:",
                                            "setObjects:",
                                            "setObjects:localOnly:expirationDate:"};

std::once_flag gOnce;
// A plain pointer is enough because it is read only after passing through call_once, which makes
// the finished write visible to the reading thread.
const std::map<std::string, std::string>* gMap = nullptr;

}  // namespace

void UIPasteboardMethodCreateMapping(void) {
  // Threads that arrive during the build wait here until it is done. If the build throws, the flag
  // stays unset and the next call tries again.
  std::call_once(gOnce, [] {
    auto* map = new std::map<std::string, std::string>();
    // "setItems:options:" maps to "sb_setItems:options:". The colons are kept, so the mapped
    // selector takes the same number of arguments.
    for (const char* name : kMappedSelectors) (*map)[name] = pf::format("sb_%@", name);
    // Published only after the loop, so a build that fails midway leaves the pointer null rather
    // than aimed at a partial table.
    gMap = map;
  });
}

// Runs the creation step itself, so callers need no setup call and the pointer is set by the time
// it is dereferenced. The returned reference stays valid for the life of the process.
const std::map<std::string, std::string>& LWPasteboardSelectorMap() {
  UIPasteboardMethodCreateMapping();
  return *gMap;
}
