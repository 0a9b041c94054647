#pragma once

// Code that runs when the shared library (or program) holding it is loaded,
// as the OS runs +load:
//
//   PF_LOAD_CODE(installPasteboardReplacements) {
//     Class* pasteboard = lookUpClass("UIPasteboard");
//     ...
//   }
//
// Order. A library's PF_REGISTER_CLASS announcements are static initialisers
// of priority PF_CLASS_ANNOUNCE_PRIORITY (Class.h); the linker runs those
// before the library's ordinary static initialisers, among them its load
// code, so every class the library announces is found by name from any of
// its load code, wherever in the library it is announced. The libraries it
// links were loaded, announcements and load code included, before it. Bodies
// run in the order they appear within a file; between files of one library
// the order is the link's.
//
// A body runs before main and before the ordinary static objects of its
// library that are not yet initialised (those later in its file, those of
// files linked after it): it must not use them. An exception leaving it ends
// the process, as one leaving +load does.

namespace pf::detail {
struct LoadCode {
  explicit LoadCode(void (*body)()) noexcept { body(); }
};
}  // namespace pf::detail

#define PF_LOAD_CODE(name)                                                                          \
  static void pfLoadCode_##name();                                                                  \
  [[maybe_unused]] static const ::pf::detail::LoadCode pfLoadCodeRunner_##name(&pfLoadCode_##name); \
  static void pfLoadCode_##name()
