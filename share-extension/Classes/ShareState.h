#pragma once

// The extension's process-wide state of one share: the paths saved so far
// (`arrSites`) and the number of attachments handled (`counter`), guarded by
// one lock, since load completions arrive on any thread, several at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace handvelle {

// A new share begins (the view loads): no paths, no attachment handled.
void beginShare();

// One attachment of a share of ATTACHMENT_COUNT is handled; PATH is where its
// file was written, nothing when it was not. Answers the paths of the share
// when this was its last attachment (the count before this one equals the
// number of attachments less one), nothing otherwise.
std::optional<std::vector<std::string>> attachmentHandled(const std::optional<std::string>& path,
                                                          std::size_t attachmentCount);

// The loads the extension started and whose completions have not finished
// yet (their saves included). The program ends its app process only when
// none is left: a completion still running needs the process.
class LoadInFlight {
 public:
  LoadInFlight();
  ~LoadInFlight();  // finishes the load when the completion never ran
  LoadInFlight(const LoadInFlight&) = delete;
  LoadInFlight& operator=(const LoadInFlight&) = delete;
  void finish();  // the completion is done; once only

 private:
  std::atomic<bool> finished_{false};
};
std::size_t loadsInFlight();

}  // namespace handvelle
