#pragma once

// The staging of the SDK's own pasteboard data types, as the bus and the
// engine use it: writes reach the real general pasteboard in one write at
// the next flush, and reads answer the staged data first. The user-interface
// protections provide it (LWPasteboardManager) and register it when the
// library loads.

#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"

class LW_EXPORT LWPasteboardStaging {
 public:
  virtual ~LWPasteboardStaging() = default;

  // Stages DATA as the one item of TYPE for the next flush, replacing what
  // was staged for the type; nil data or an empty type is ignored.
  virtual void updatePasteboardWithData(const std::optional<pf::Bytes>& data, const std::string& type) = 0;
  // The staged data of TYPE as a one-element array, else the general
  // pasteboard's data of TYPE, one element per item that carries it; nullopt
  // when the pasteboard answers nothing.
  virtual std::optional<std::vector<pf::Bytes>> readDataForPasteboardType(const std::string& type) = 0;
  // Writes the staged items onto the general pasteboard in one write and
  // empties the staging.
  virtual void flushToPasteboard() = 0;

  // The staging of the running app process, from the registered provider;
  // a library without one is built wrong, and the call aborts saying so.
  using Provider = LWPasteboardStaging& (*)();
  static LWPasteboardStaging& shared();
  static void registerProvider(Provider provider);
};
