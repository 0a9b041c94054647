/*
 * Lets a body stream that can be read once be sent several times. Each rewind ends the running
 * pass, makes a bound stream pair and returns a reader for its input end, while events on the
 * output end drive the transfer. A pass first replays the spool file, then reads on from the app's
 * stream, writing each fresh chunk to the file before sending it. Rewinds are run through the
 * spool thread, whose run loop also serves the output end. A pass that cannot deliver everything
 * must be failed before its write side closes, or the reader would take a cut body for a whole
 * one.
 */
#include "network/spool/LWInputStreamDiskSpoolingService.h"

#include <fcntl.h>

#include <algorithm>

#include "base/LWLog.h"
#include "keys/securefile/LWSecureFile.h"
#include "network/spool/LWURLProtocolHelper.h"
#include "network/spool/detail/LWSpoolPass.h"
#include "platform/app/FileManager.h"
#include "platform/network/Stream.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Runtime.h"

namespace {

// Marks each stream a rewind handed out with its service (weakly).
char kHandedOutByKey;

namespace sv = lw::msg::LWInputStreamDiskSpoolingService;
namespace st = pf::msg::NSStream;
using SpoolService = LWInputStreamDiskSpoolingService;

pf::Error passError(const std::string& status) {
  return pf::Error::withDescription(kLWSpoolErrorDomain, -1, "Upload stream closed with status: " + status);
}

// The write side leaves its loop, loses its delegate and is closed; its
// reader sees the end.
void detachWriteSide(SpoolService* self) {
  // Taken out of the member before it is closed, so that a late event no longer matches in
  // streamHandleEvent and a repeated call returns at once.
  pf::Id output;
  output.swap(self->spooledOutputStream);
  if (!output) return;
  st::removeFromRunLoop(output, self->spoolThread->runLoop(), pf::kDefaultRunLoopMode);
  st::setDelegate(output, nullptr);
  st::close(output);
}

void closeDescriptor(SpoolService* self) {
  // A negative value means no open file. Resetting it matters because the system reuses descriptor
  // numbers, and a second close could hit somebody else's file.
  if (self->spooledFileDesc < 0) return;
  LWSecureFileClose(self->spooledFileDesc);
  self->spooledFileDesc = -1;
}

// Can be called in any state, including after a half-finished preparation. It leaves
// spooledFileSize alone, and rewind relies on that: a size above 0 without a file tells it that
// spooled data is gone.
void removeSpoolFile(SpoolService* self) {
  closeDescriptor(self);
  if (self->spooledFilePath) {
    pf::msg::NSFileManager::removeItemAtPath(pf::msg::NSFileManager::defaultManager(pf::FileManager::runtimeClass()),
                                             *self->spooledFilePath, nullptr);
    self->spooledFilePath.reset();
  }
}

// On failure the path may already be set, so the caller has to clean up with removeSpoolFile, as
// rewind does.
bool prepareForSpooling(SpoolService* self) {
  self->spooledFilePath = lw::msg::LWURLProtocolHelper::createTemporaryFileWithPrefix(
      LWURLProtocolHelper::runtimeClass(), kLWSpoolFilePrefix);
  if (!self->spooledFilePath) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to create temporary file to cache the input stream.");
    return false;
  }
  // One descriptor serves both directions, for fresh chunks written and old ones replayed. Mode
  // 0600 limits the file to its owner.
  self->spooledFileDesc = LWSecureFileOpen(self->spooledFilePath->c_str(), O_RDWR | O_CREAT, 0600);
  if (self->spooledFileDesc < 0) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to open temporary file to cache the input stream.");
    return false;
  }
  self->spooledFileSize = 0;
  return true;
}

// The stream of a pass that cannot deliver the whole body.
pf::Id failingStream(const std::string& why) {
  // The pass is failed before the stream is made, so the reader carries the error from the start
  // instead of looking like an empty body.
  auto pass = std::make_shared<SpoolService::Pass>();
  pass->fail(pf::Error::withDescription(kLWSpoolErrorDomain, -2, why));
  return lwnet::SpooledInputStream::make(nullptr, pass);
}

pf::Id rewind(SpoolService* self) {
  // Passes end when the next begins: the reader of the old one must not
  // take what it got for a whole body.
  if (self->currentPass) self->currentPass->fail(passError("Interrupted by a new pass"));
  // Comes after the fail call above, because closing the write side shows the reader an end.
  detachWriteSide(self);
  // Once set, this flag is not cleared again here, so later rewinds also get a failing stream.
  if (self->spoolLost) {
    LWLog::lwLogAtLevel(LWLogLevelError, "The spooled body is lost; it cannot be sent again.");
    return failingStream("The spooled body is lost.");
  }
  // The first rewind comes through here with nothing read and creates the file. Later ones
  // normally find file and descriptor in place and go straight to the stream pair.
  if (!self->spooledFilePath || self->spooledFileDesc < 0) {
    if (self->originalTouched || self->originalHandedOut || self->spooledFileSize > 0) {
      // A spool that went away after the app's stream was read cannot
      // replay what it no longer holds.
      LWLog::lwLogAtLevel(LWLogLevelError, "The spooled body is lost; it cannot be sent again.");
      self->spoolLost = true;
      return failingStream("The spooled body is lost.");
    }
    // Without a spool the app's stream itself is handed out, which still allows one send. The
    // flags set here make the next rewind fail.
    if (!sv::prepareForSpooling(self)) {
      removeSpoolFile(self);
      self->spoolLost = true;  // the app's stream can go out once only
      self->originalHandedOut = true;
      return self->originalInputStream;
    }
  }
  pf::Id input;
  pf::Id output;
  sv::createBoundStreamPair(self, &input, &output);
  // The spool file stays and spoolLost is not set, so another rewind may still succeed.
  if (!input || !output) return failingStream("No stream pair could be made.");
  // Each pass has its own object, so an error recorded for an earlier reader does not touch the
  // new one.
  self->currentPass = std::make_shared<SpoolService::Pass>();
  // Delegate and run loop are set before the stream is opened, since the open event is what resets
  // the counters for the pass.
  st::setDelegate(output, pf::retain(self));
  st::scheduleInRunLoop(output, self->spoolThread->runLoop(), pf::kDefaultRunLoopMode);
  st::open(output);
  // Events are accepted for the stream in this member alone, so the open event counts only once it
  // is set.
  self->spooledOutputStream = output;
  return lwnet::SpooledInputStream::make(input, self->currentPass);
}

// Writes the unsent part of the buffer to the write side.
bool sendBuffer(SpoolService* self) {
  // A stream may take less than it is offered. With 4096 bytes buffered and 1000 taken, the next
  // event sends the remaining 3096 from offset 1000.
  const std::int64_t left = self->lengthOfBufferedData - self->numBufferedBytesWrittenToOutputStream;
  const std::int64_t n = pf::msg::NSOutputStream::write(
      self->spooledOutputStream, self->bufferedData.data() + self->numBufferedBytesWrittenToOutputStream,
      static_cast<std::size_t>(left));
  // Zero counts as a failure as well; the false result makes handleEvent abort the pass.
  if (n <= 0) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Failed to write data to output stream");
    return false;
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Wrote %zd bytes of data from buffer to output stream", n);
  self->numBufferedBytesWrittenToOutputStream += n;
  // Counts what this pass has sent from both sources; handleEvent compares it with the spool size
  // to choose the source.
  self->totalNumBytesWrittenToOutputStream += n;
  return true;
}

// The body of this pass is complete: its reader sees the end.
void finishPass(SpoolService* self) {
  // Does not touch currentPass. A pass that was not failed beforehand therefore ends as a complete
  // body.
  pf::Id output;
  output.swap(self->spooledOutputStream);
  st::setDelegate(output, nullptr);
  st::close(output);
}

// Writes the fresh chunk in the buffer once to the spool file; a failed
// write gives the spool up.
void spoolChunk(SpoolService* self) {
  // The spool has already been given up, and the pass carries on with sending alone.
  if (self->spooledFileDesc < 0) return;
  // Appends by writing at the current size: with 4096 bytes spooled, a chunk of 1000 goes to
  // offset 4096 and the size becomes 5096.
  const ssize_t written =
      LWSecureFilePwrite(self->spooledFileDesc, self->bufferedData.data(),
                         static_cast<std::size_t>(self->lengthOfBufferedData), self->spooledFileSize);
  // A short write counts as failed. The size grows by whole chunks only, so the file holds that
  // many replayable bytes from its start.
  if (written == self->lengthOfBufferedData) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Wrote %zd bytes of data from input stream to disk", written);
    self->spooledFileSize += written;
    return;
  }
  LWLog::lwLogAtLevel(LWLogLevelError, "Failed to write data from input stream to disk. Will not cache stream data.");
  // Closes and deletes the file; the flag set below makes the next rewind fail rather than send a
  // body with a gap.
  sv::deleteSpooledData(self);
  // What was read can no longer be replayed; this pass goes on whole.
  self->spoolLost = true;
}

bool transferWithSpooling(SpoolService* self) {
  // New data is read only when the buffer has been sent completely; otherwise this event just
  // sends the rest of it.
  if (self->numBufferedBytesWrittenToOutputStream >= self->lengthOfBufferedData) {
    std::int64_t n = 0;
    // End and error outlast the pass. A later pass that has replayed the spool does not read the
    // finished stream again: it ends normally or fails with the same error.
    if (!self->originalEnded && !self->originalError) {
      n = pf::msg::NSInputStream::read(self->originalInputStream, self->bufferedData.data(), kLWSpoolChunkSize);
      if (n < 0) {
        // The stream may report a failed read without giving an error, so a substitute keeps
        // originalError set.
        self->originalError = st::streamError(self->originalInputStream).value_or(pf::Error(kLWSpoolErrorDomain, -3));
      } else if (n == 0) {
        self->originalEnded = true;
      }
    }
    if (self->originalError) {
      // A body cut by a read error must not pass for a whole one.
      LWLog::lwLogAtLevel(LWLogLevelError, "Failed to read from input stream: %@", self->originalError->description());
      if (self->currentPass) self->currentPass->fail(*self->originalError);
      finishPass(self);
      // True, although the pass failed: it has already been ended with the real error, and false
      // would make handleEvent abort it again as a network write error.
      return true;
    }
    if (n == 0) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "Finished reading from input stream");
      finishPass(self);
      return true;
    }
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Transferred %zd bytes of data from input stream to buffer", n);
    // From here on the app's stream has lost bytes, so without a spool rewind can no longer start
    // over.
    self->originalTouched = true;
    self->lengthOfBufferedData = n;
    self->numBufferedBytesWrittenToOutputStream = 0;
    // Spooled before it is sent: a chunk the reader cannot take (its pass
    // ends) must still be in the spool for the next pass.
    spoolChunk(self);
  }
  return sendBuffer(self);
}

bool transferDataFromDisk(SpoolService* self) {
  if (self->numBufferedBytesWrittenToOutputStream >= self->lengthOfBufferedData) {
    // Bounded by the recorded size, not by the end of the file. With 5000 bytes spooled and a
    // chunk size of 4096, the reads are 4096 and then 904 bytes.
    const std::int64_t wanted =
        std::min<std::int64_t>(kLWSpoolChunkSize, self->spooledFileSize - self->lengthOfDataReadFromDisk);
    const ssize_t n = wanted > 0 ? LWSecureFilePread(self->spooledFileDesc, self->bufferedData.data(),
                                                     static_cast<std::size_t>(wanted), self->lengthOfDataReadFromDisk)
                                 : 0;
    // The caller comes here while spooled bytes are still unsent, so a read that yields nothing
    // means the replay cannot be completed, and the pass is aborted.
    if (n <= 0) {
      LWLog::lwLogAtLevel(LWLogLevelWarning, "No more data left to be read from disk");
      return false;
    }
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Transferred %zd bytes of data from disk to buffer", n);
    self->lengthOfDataReadFromDisk += n;
    self->lengthOfBufferedData = n;
    self->numBufferedBytesWrittenToOutputStream = 0;
  }
  return sendBuffer(self);
}

void abortTransfer(SpoolService* self, const std::string& status) {
  LWLog::lwLogAtLevel(LWLogLevelError, "Upload stream closed with status: %@", status);
  if (self->currentPass) self->currentPass->fail(passError(status));
  detachWriteSide(self);
  // The spool and its size stay: the next pass replays them and goes on
  // with the app's stream from where this one stopped.
}

void handleEvent(SpoolService* self, std::uint64_t event) {
  switch (event) {
    case pf::NSStreamEventOpenCompleted:
      LWLog::lwLogAtLevel(LWLogLevelDebug, "Stream event received: NSStreamEventOpenCompleted");
      // True on the first pass at most, unless the app opened the stream itself; later passes go
      // on from its current position.
      if (self->originalInputStream &&
          pf::msg::NSStream::streamStatus(self->originalInputStream) == pf::NSStreamStatusNotOpen)
        st::open(self->originalInputStream);
      // Drops any chunk the last pass left unsent. Nothing is lost, because the chunk was spooled
      // before sending and is replayed from the file.
      self->lengthOfBufferedData = 0;
      self->numBufferedBytesWrittenToOutputStream = 0;
      self->totalNumBytesWrittenToOutputStream = 0;
      self->lengthOfDataReadFromDisk = 0;
      // Nothing is spooled on the first pass, so it starts directly with the app's stream.
      self->useDataFromDisk = self->spooledFileSize >= 1;
      break;
    case pf::NSStreamEventHasSpaceAvailable: {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "Stream event received: NSStreamEventHasSpaceAvailable");
      bool ok;
      // With 5000 bytes spooled, events replay from disk until the total reaches 5000. By then the
      // buffer has been sent as well, so the next event reads fresh data from the app's stream.
      if (self->useDataFromDisk && self->spooledFileDesc >= 0 &&
          self->totalNumBytesWrittenToOutputStream < self->spooledFileSize) {
        ok = sv::transferDataFromDisk(self);
      } else {
        // Stays false for the rest of the pass, although spooledFileSize grows with every fresh
        // chunk and can exceed the sent total again.
        self->useDataFromDisk = false;
        ok = sv::transferWithSpooling(self);
      }
      if (!ok) sv::abortTransferWithStatus(self, "Network write error");
      break;
    }
    case pf::NSStreamEventErrorOccurred:
      LWLog::lwLogAtLevel(LWLogLevelDebug, "Stream event received: NSStreamEventErrorOccurred");
      sv::abortTransferWithStatus(self, "NSStreamEventErrorOccurred");
      break;
    case pf::NSStreamEventEndEncountered:
      LWLog::lwLogAtLevel(LWLogLevelDebug, "Stream event received: NSStreamEventEndEncountered");
      // An end seen here counts as an abort, not as success: a pass that finishes by itself has
      // already let go of the stream, so its events no longer arrive.
      sv::abortTransferWithStatus(self, pf::format("NSStreamEventEndEncountered - Number of bytes transferred: %ld",
                                                   static_cast<long>(self->totalNumBytesWrittenToOutputStream)));
      break;
    default: sv::abortTransferWithStatus(self, "Unknown");
  }
}

}  // namespace

pf::Id LWInputStreamDiskSpoolingService::make(const pf::Id& stream) {
  return sv::initWithInputStream(pf::msg::NSObject::alloc(runtimeClass()), stream);
}

LWInputStreamDiskSpoolingService::~LWInputStreamDiskSpoolingService() {
  // Release: the app's stream is closed, the write side detached and the
  // spool file removed.
  if (originalInputStream) st::close(originalInputStream);
  if (spooledOutputStream) {
    st::setDelegate(spooledOutputStream, nullptr);
    st::close(spooledOutputStream);
  }
  if (currentPass) currentPass->fail(passError("Released"));
  removeSpoolFile(this);
  // Given up last, after the stream its run loop serves has been closed.
  spoolThread.reset();
}

pf::Class* LWInputStreamDiskSpoolingService::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWInputStreamDiskSpoolingService")
          .native<LWInputStreamDiskSpoolingService>()
          .protocol(pf::streamDelegateProtocol())
          .method(pf::msg::NSObject::init,
                  [](SpoolService* self, pf::Sel) -> pf::Id {
                    // A service cannot work without a stream, so plain init is refused.
                    pf::msg::NSObject::doesNotRecognizeSelector(self, pf::msg::NSObject::init.sel());
                    return nullptr;
                  })
          .method(sv::initWithInputStream,
                  [](SpoolService* self, pf::Sel, const pf::Id& stream) -> pf::Id {
                    // A nil stream gives a nil service, before a thread is created for it.
                    if (!stream) return nullptr;
                    self->originalInputStream = stream;
                    self->spoolThread = std::make_unique<lwnet::SpoolThread>();
                    return pf::retain(self);
                  })
          .method(sv::rewindSpooledStream,
                  [](SpoolService* self, pf::Sel) {
                    pf::Id answer;
                    // Holds the service while the block runs and is also the value linked to the
                    // answer below.
                    pf::Id keep = pf::retain(self);
                    // The block fills a local variable by reference, so run must not return before
                    // the block has finished.
                    self->spoolThread->run([&] { answer = rewind(self); });
                    // The app's own stream is not marked, so serviceOfStream finds nothing for it,
                    // while failing streams are marked. The link is weak, so that a stream does
                    // not keep its service alive.
                    if (answer && answer != self->originalInputStream)
                      pf::setAssociatedObject(answer.get(), &kHandedOutByKey, keep, pf::AssociationPolicy::Weak);
                    return answer;
                  })
          .method(st::streamHandleEvent,
                  [](SpoolService* self, pf::Sel, const pf::Id& stream, std::uint64_t event) {
                    // Drops events of a write side that an earlier pass has already let go of.
                    if (!stream || stream != self->spooledOutputStream) return;
                    sv::handleSpooledOutputStreamEvent(self, event);
                  })
          .method(sv::handleSpooledOutputStreamEvent,
                  [](SpoolService* self, pf::Sel, std::uint64_t event) { handleEvent(self, event); })
          .method(sv::prepareForSpooling, [](SpoolService* self, pf::Sel) { return prepareForSpooling(self); })
          .method(sv::createBoundStreamPair,
                  [](SpoolService*, pf::Sel, pf::Id* input, pf::Id* output) {
                    pf::Id in;
                    pf::Id out;
                    st::getBoundStreams(pf::Stream::runtimeClass(), kLWSpoolChunkSize, &in, &out);
                    // Both ends or neither, so callers never have to deal with half a pair.
                    if (!in || !out) in = out = nullptr;
                    if (input) *input = in;
                    if (output) *output = out;
                  })
          .method(sv::transferDataFromDisk, [](SpoolService* self, pf::Sel) { return transferDataFromDisk(self); })
          .method(sv::transferWithSpooling, [](SpoolService* self, pf::Sel) { return transferWithSpooling(self); })
          .method(sv::abortTransferWithStatus,
                  [](SpoolService* self, pf::Sel, const std::string& status) { abortTransfer(self, status); })
          .method(sv::deleteSpooledData, [](SpoolService* self, pf::Sel) { removeSpoolFile(self); })
          .method(sv::spooledFileSize, [](SpoolService* self, pf::Sel) { return self->spooledFileSize; })
          .method(sv::spooledFilePath, [](SpoolService* self, pf::Sel) { return self->spooledFilePath; })
          .method(sv::spooledFileDesc, [](SpoolService* self, pf::Sel) { return self->spooledFileDesc; })
          .build();
  return cls;
}

// Gives nil for a nil stream, for one that no rewind handed out, and once the service has gone.
pf::Id LWInputStreamDiskSpoolingService::serviceOfStream(const pf::Id& stream) {
  return stream ? pf::getAssociatedObject(stream.get(), &kHandedOutByKey) : nullptr;
}

PF_REGISTER_CLASS("LWInputStreamDiskSpoolingService", &LWInputStreamDiskSpoolingService::runtimeClass);
