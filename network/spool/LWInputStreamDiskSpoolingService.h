#pragma once

// LWInputStreamDiskSpoolingService: makes a request body given as a stream
// replayable without holding it in memory. Each rewindSpooledStream hands
// out a new input stream (the read side of a bound pair) that delivers the
// whole body from its start: the service reads the app's stream in chunks
// of 32768 bytes, writes each chunk to the current reader and once to an
// encrypted spool file; a later pass replays the spool file first and then
// goes on with whatever the app's stream still yields.
//
// A body handed out is whole or its stream fails: a pass cut short (a write
// side that takes nothing, a new pass, a read error of the app's stream)
// ends its reader with an error, never with a clean end; a pass that cannot
// deliver the whole body (its spool was lost after the app's stream was
// read) answers a stream that fails at once. The app's own stream is handed
// out at most once, when no spool file can be made before it was read.
//
// Threads: each service has a thread of its own that runs the run loop its
// write sides are scheduled on and reads the app's stream; rewindSpooledStream
// does its work there (waiting for it), so the service's state is only
// touched on that thread, and an app stream slow to yield holds up no other
// load.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lwnet {
class SpoolThread;
}

inline constexpr std::size_t kLWSpoolChunkSize = 32768;
inline constexpr const char* kLWSpoolFilePrefix = "streamdata";
inline constexpr const char* kLWSpoolErrorDomain = "LWInputStreamDiskSpoolingServiceErrorDomain";

namespace lw::msg::LWInputStreamDiskSpoolingService {
inline constinit const pf::Message<pf::Id(const pf::Id&)> initWithInputStream{"initWithInputStream:"};
inline constinit const pf::Message<pf::Id()> rewindSpooledStream{"rewindSpooledStream"};
inline constinit const pf::Message<bool()> prepareForSpooling{"prepareForSpooling"};
inline constinit const pf::Message<void(pf::Id*, pf::Id*)> createBoundStreamPair{
    "createBoundStreamPair:pOutputStream:"};
inline constinit const pf::Message<void(std::uint64_t)> handleSpooledOutputStreamEvent{
    "handleSpooledOutputStreamEvent:"};
inline constinit const pf::Message<bool()> transferDataFromDisk{"transferDataFromDisk"};
inline constinit const pf::Message<bool()> transferWithSpooling{"transferWithSpooling"};
inline constinit const pf::Message<void(const std::string&)> abortTransferWithStatus{"abortTransferWithStatus:"};
inline constinit const pf::Message<void()> deleteSpooledData{"deleteSpooledData"};
// Accessors of the state the tests look at.
inline constinit const pf::Message<std::int64_t()> spooledFileSize{"spooledFileSize"};
inline constinit const pf::Message<std::optional<std::string>()> spooledFilePath{"spooledFilePath"};
inline constinit const pf::Message<int()> spooledFileDesc{"spooledFileDesc"};
}  // namespace lw::msg::LWInputStreamDiskSpoolingService

class LW_EXPORT LWInputStreamDiskSpoolingService : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // alloc + initWithInputStream:.
  static pf::Id make(const pf::Id& stream);
  // The service that handed out `stream` (a body it rewound), while it lives;
  // null for any other stream. A request restarted by a redirect carries such
  // a stream without the service, which its canonical form dropped.
  static pf::Id serviceOfStream(const pf::Id& stream);
  ~LWInputStreamDiskSpoolingService() override;

  struct Pass;  // what one handed-out stream shares with the service

  std::array<std::uint8_t, kLWSpoolChunkSize> bufferedData{};
  bool useDataFromDisk = false;
  int spooledFileDesc = -1;
  pf::Id originalInputStream;
  pf::Id spooledOutputStream;
  std::int64_t lengthOfBufferedData = 0;
  std::int64_t numBufferedBytesWrittenToOutputStream = 0;
  std::int64_t spooledFileSize = 0;
  std::optional<std::string> spooledFilePath;
  std::int64_t totalNumBytesWrittenToOutputStream = 0;
  std::int64_t lengthOfDataReadFromDisk = 0;

  // Whole-body guarantees.
  std::shared_ptr<Pass> currentPass;
  bool originalHandedOut = false;          // the app's own stream went out as a body
  bool originalTouched = false;            // bytes were read from the app's stream
  bool originalEnded = false;              // the app's stream reached its end
  bool spoolLost = false;                  // the spool no longer holds what was read
  std::optional<pf::Error> originalError;  // a read error of the app's stream

  std::unique_ptr<lwnet::SpoolThread> spoolThread;  // made with the service
};
