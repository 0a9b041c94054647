#pragma once

// The extension's process-wide state of one share: the paths saved so far
// (`arrSites`) and the number of attachments handled (`counter`), guarded by
// one lock, since load completions arrive on any thread, several at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace handvelle {

// A new share begins (the view loads): no paths, no attachment handled.
void beginShare();

// One attachment of a share of ATTACHMENT_COUNT is handled; PATH is where its
// file was written, nothing when it was not (the load whose completion runs
// on this thread is then named among the attachments not saved).
struct Handled {
  // The paths of the share when this was its last attachment (the count
  // before this one equals the number of attachments less one).
  std::optional<std::vector<std::string>> handOver;
  // The share failed already (shareFailed): PATH is not kept, and the caller
  // removes its file.
  bool discard = false;
};
Handled attachmentHandled(const std::optional<std::string>& path, std::size_t attachmentCount);

// A share that is not handed over keeps nothing: an attachment that fails
// the share (its load failed, its item is no file URL, its kind is none the
// extension saves, or there is no container to save it in), or the end of
// the run before the hand-over (no ATTACHMENT), fails it: the attachment is
// named among the attachments not saved, no hand-over comes, and the files
// saved for the share so far are answered for the caller to remove, as is
// each one saved later (Handled::discard). Once the hand-over has begun the
// share no longer fails: nothing is answered.
std::optional<std::vector<std::string>> shareFailed(const std::optional<std::string>& attachment);
// Whether an attachment failed the share since it began.
bool shareHasFailed();

// The attachments of the share that were not saved, in the order they were
// handled: those whose file could not be read or written, and those that
// failed the share.
std::vector<std::string> attachmentsNotSaved();

// The loads the extension started and whose completions have not finished
// yet (their saves included). The program ends its app process only when
// none is left: a completion still running needs the process. When the
// program's wait ends first, the saves begun are finished, and the loads
// that have not delivered their item are given up and named.
class LoadInFlight {
 public:
  // ATTACHMENT names the attachment in the report of what was not saved.
  explicit LoadInFlight(std::string attachment);
  ~LoadInFlight();  // finishes the load when the completion never ran
  LoadInFlight(const LoadInFlight&) = delete;
  LoadInFlight& operator=(const LoadInFlight&) = delete;
  // The completion begins, on the calling thread: its item is to be saved.
  // False once the wait was given up; the completion then does nothing.
  bool begin();
  void finish();  // the completion is done

 private:
  friend Handled attachmentHandled(const std::optional<std::string>&, std::size_t);
  std::uint64_t id_ = 0;
  std::string attachment_;
};
std::size_t loadsInFlight();
// The wait is given up: the loads whose completion has not begun never
// save anything and leave the count, which holds only the saves begun
// from then on. Answers their attachments' names, in the order started.
std::vector<std::string> giveUpWaiting();
// Whether the last attachment of the share was handled with a file saved:
// the paths are on their way to the defaults and the host app is about to
// be opened.
bool handOverBegun();

}  // namespace handvelle
