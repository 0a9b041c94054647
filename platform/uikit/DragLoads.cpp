#include "platform/uikit/detail/DragLoads.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <limits>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/app/AppProcess.h"
#include "platform/app/ProcessInfo.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/detail/ItemTransfer.h"

namespace pf::detail {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLoadNotification = "com.apple.uikit.drag.load";
constexpr const char* kSuffix = ".plist";
// A source that runs but neither answers nor ends in this time is given up
// on; it is longer than the source's own bound on a loader (ten seconds), so
// a loader that hangs reaches the receiver as the source's error.
constexpr auto kAnswerWait = std::chrono::seconds(30);

fs::path dragFolder(Device& device, const char* kind) { return device.runDirectory() / "drag" / kind; }

// Session and request identifiers name files: letters, digits and dashes only.
bool plainIdentifier(const std::string& id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

Status keep(const fs::path& file, const Plist& content) { return keepRecord(file, content, "drag load"); }

std::optional<Plist> take(const fs::path& file) { return takeRecord(file); }

std::string text(const Plist& dict, std::string_view key) {
  const Plist* value = dict.find(key);
  return value && value->asString() ? *value->asString() : std::string();
}

// Whether the process a record names ("process") still runs.
bool processRuns(const Plist& record) {
  const Plist* process = record.isDictionary() ? record.find("process") : nullptr;
  std::optional<std::int64_t> pid = process ? process->asInt64() : std::nullopt;
  if (!pid || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM;
}

std::optional<Plist> readRecord(Env& env, const fs::path& file) {
  auto bytes = env.readFile(file);
  return bytes.ok() ? Plist::read(bytes.value()) : std::nullopt;
}

// Whether the process named by a serving marker still runs: a source that
// ended removed its marker, one that crashed left it behind.
bool sourceRuns(Env& env, const fs::path& marker) {
  auto record = readRecord(env, marker);
  return record && processRuns(*record);
}

// The drops of a session: "drops/<session>/<pid>.plist", one per receiving
// process, naming its app ("receiver") and process.
fs::path dropsOf(Device& device, const std::string& session) { return dragFolder(device, "drops") / session; }

// Whether RECEIVER has dropped SESSION in a process that still runs: the
// only requests a source answers.
bool dropIsLive(Device& device, const std::string& session, const std::string& receiver) {
  Env& env = unconfinedEnv();
  fs::path folder = dropsOf(device, session);
  auto names = env.list(folder);
  if (!names.ok()) return false;
  return std::any_of(names.value().begin(), names.value().end(), [&](const std::string& name) {
    auto record = name.ends_with(kSuffix) ? readRecord(env, folder / name) : std::nullopt;
    return record && text(*record, "receiver") == receiver && processRuns(*record);
  });
}


// --- The source ---

// The marker "serving/<session>" names the serving app and its process. It
// stays while the source serves and while an answer it took is still being
// loaded, so a drop never takes a source that owes it an answer for gone.
struct Lease {
  explicit Lease(fs::path file) : marker(std::move(file)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    Env& env = unconfinedEnv();
    (void)env.remove(marker);
    fs::path drops = marker.parent_path().parent_path() / "drops" / marker.filename();
    if (auto names = env.list(drops); names.ok())
      for (const auto& name : names.value()) (void)env.remove(drops / name);
    (void)env.remove(drops);
  }
  const fs::path marker;
};

struct Serving {
  Mutex mutex;
  std::string session PF_GUARDED_BY(mutex);
  std::vector<Id> items PF_GUARDED_BY(mutex);
  std::string sourceApp PF_GUARDED_BY(mutex);
  std::shared_ptr<Device> device PF_GUARDED_BY(mutex);
  std::shared_ptr<Lease> lease PF_GUARDED_BY(mutex);
  bool endHandlerAdded PF_GUARDED_BY(mutex) = false;
};

Serving& serving() {
  static auto* state = new Serving();
  return *state;
}

// Takes the requests for the served session and answers each off the main queue.
void serveWaiting() {
  Serving& state = serving();
  ServedDrag drag;
  std::shared_ptr<Lease> lease;
  {
    MutexLock lock(state.mutex);
    if (state.session.empty() || !state.device) return;
    drag = ServedDrag{state.device, state.session, state.items, state.sourceApp};
    lease = state.lease;
  }
  auto names = unconfinedEnv().list(dragFolder(*drag.device, "loads"));
  if (!names.ok()) return;
  for (const auto& name : names.value())
    (void)takeDragRequest(drag, name, [&lease](std::function<void()> answer) {
      Queue::global()->async([lease, answer = std::move(answer)] { answer(); });
    });
}

}  // namespace

void answerDragLoad(const ServedDrag& drag, std::size_t item, const std::string& id, const std::string& type,
                    const std::string& receiver) {
  PlistDictionary entry{{"type", type}};
  Id provider =
      item < drag.items.size() && drag.items[item] ? msg::UIDragItem::itemProvider(drag.items[item]) : nullptr;
  auto types = provider ? msg::NSItemProvider::registeredTypeIdentifiers(provider) : std::vector<std::string>{};
  Integer visibility = provider ? visibilityOf(provider, type) : 0;
  bool offered = std::find(types.begin(), types.end(), type) != types.end() && mayLeaveProcess(visibility) &&
                 crossingAdmits(*drag.device, visibility, drag.sourceApp, receiver);
  if (offered) recordRepresentation(provider, type, entry);
  else recordError(entry, itemUnavailable(type));
  if (!keep(dragFolder(*drag.device, "answers") / (id + kSuffix), Plist(std::move(entry))).ok())
    systemLog("A drag load could not be answered");
}

bool takeDragRequest(const ServedDrag& drag, const std::string& name,
                     const std::function<void(std::function<void()>)>& answerLater) {
  if (!name.ends_with(kSuffix)) return false;
  std::string id = name.substr(0, name.size() - std::string(kSuffix).size());
  if (!plainIdentifier(id)) return false;
  fs::path file = dragFolder(*drag.device, "loads") / name;
  auto request = readRecord(unconfinedEnv(), file);
  if (!request || !request->isDictionary() || text(*request, "session") != drag.session)
    return false;  // another drag's
  // Only a receiver that dropped this session, and still runs, is answered;
  // anything else naming the session is left alone.
  std::string receiver = text(*request, "receiver");
  if (!dropIsLive(*drag.device, drag.session, receiver)) return false;
  if (!take(file)) return false;
  const Plist* index = request->find("item");
  std::size_t item = index && index->asInt64() && *index->asInt64() >= 0 ? static_cast<std::size_t>(*index->asInt64())
                                                                         : drag.items.size();
  answerLater(
      [drag, item, id, type = text(*request, "type"), receiver] { answerDragLoad(drag, item, id, type, receiver); });
  return true;
}

void stopDragServing() {
  Serving& state = serving();
  MutexLock lock(state.mutex);
  if (state.device) state.device->notifyCenter().removeObserver(&state, kLoadNotification);
  state.lease.reset();  // the marker goes once the answers in flight are left
  state.session.clear();
  state.items.clear();
  state.device.reset();
}

void startDragServing(const std::string& session, std::vector<Id> items) {
  Serving& state = serving();
  {
    MutexLock lock(state.mutex);
    if (!session.empty() && state.session == session) {  // items added to the served drag
      state.items = std::move(items);
      return;
    }
  }
  stopDragServing();
  AppProcess& app = AppProcess::require();
  if (!plainIdentifier(session)) return;
  std::shared_ptr<Device> device = app.sharedDevice();
  {
    MutexLock lock(state.mutex);
    state.session = session;
    state.items = std::move(items);
    state.sourceApp = app.bundleIdentifier();
    state.device = device;
    if (!state.endHandlerAdded) {
      state.endHandlerAdded = true;
      AppProcess::addEndHandler([] {
        stopDragServing();
        MutexLock lock(serving().mutex);
        serving().endHandlerAdded = false;
      });
    }
  }
  device->notifyCenter().addObserver(&state, kLoadNotification, [](const std::string&) { serveWaiting(); });
  fs::path marker = dragFolder(*device, "serving") / session;
  PlistDictionary record{{"app", app.bundleIdentifier()},
                         {"process", static_cast<std::int64_t>(app.processIdentifier())}};
  if (!keep(marker, Plist(std::move(record))).ok()) {
    systemLog("The drag's loads cannot be served");
    return;
  }
  auto lease = std::make_shared<Lease>(marker);
  MutexLock lock(state.mutex);
  if (state.session == session) state.lease = std::move(lease);
}

void recordDrop(Device& device, const std::string& session, const std::string& receiver, int process) {
  if (!plainIdentifier(session)) return;
  PlistDictionary record{{"receiver", receiver}, {"process", static_cast<std::int64_t>(process)}};
  if (!keep(dropsOf(device, session) / (std::to_string(process) + kSuffix), Plist(std::move(record))).ok())
    systemLog("The drop could not be recorded for the drag's source");
}

std::optional<Plist> requestDragLoad(Device& device, const std::string& session, std::size_t item,
                                     const std::string& type, const std::string& receiver) {
  std::string id = msg::NSProcessInfo::globallyUniqueString(ProcessInfo::processInfo());
  if (!plainIdentifier(session) || !plainIdentifier(id)) return std::nullopt;
  fs::path marker = dragFolder(device, "serving") / session;
  fs::path request = dragFolder(device, "loads") / (id + kSuffix);
  fs::path reply = dragFolder(device, "answers") / (id + kSuffix);
  Env& env = unconfinedEnv();
  PlistDictionary content{{"session", session},
                          {"item", static_cast<std::int64_t>(item)},
                          {"type", type},
                          {"receiver", receiver}};
  if (!sourceRuns(env, marker) || !keep(request, Plist(std::move(content))).ok()) return std::nullopt;
  device.notifyCenter().post(kLoadNotification);
  bool unreadable = false;
  auto answer = [&] { return takeRecord(reply, [&unreadable] { unreadable = true; }); };
  // Waiting on another process, not a timer: short looks first, as a source
  // that runs answers within milliseconds. The bound only turns a source that
  // runs but never answers into a failure.
  auto giveUp = std::chrono::steady_clock::now() + kAnswerWait;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    if (auto answered = answer()) return answered;
    if (unreadable) {
      systemLog(format("The drag's source left an answer for %@ that does not read", type).c_str());
      return std::nullopt;
    }
    if (!sourceRuns(env, marker)) {  // gone: an answer it left still counts
      (void)env.remove(request);
      return answer();
    }
    if (std::chrono::steady_clock::now() > giveUp) break;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
  (void)env.remove(request);
  systemLog(format("The drag's source did not answer the load of %@", type).c_str());
  return std::nullopt;
}

std::optional<LiftedDrag> readLiftedDrag(ByteView bytes, bool* unreadable) {
  auto state = Plist::read(bytes);
  if (!state || !state->isDictionary()) {
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  // A restricted drag reaches only the process that lifted it, which reads
  // its own live session instead.
  if (const Plist* restricted = state->find("restricted"); restricted && restricted->boolValue()) return std::nullopt;
  LiftedDrag drag{text(*state, "sourceApp"), text(*state, "session"), {}};
  if (const Plist* list = state->find("items"); list && list->asArray()) drag.items = *list->asArray();
  return drag;
}

Plist describeDragProvider(const Id& provider) {
  Plist::Array reps;
  for (const auto& type : msg::NSItemProvider::registeredTypeIdentifiers(provider)) {
    Integer visibility = visibilityOf(provider, type);
    if (!mayLeaveProcess(visibility)) continue;
    reps.push_back(Plist(PlistDictionary{{"type", type},
                                         {"visibility", static_cast<std::int64_t>(visibility)},
                                         {"item", servesItem(provider, type)}}));
  }
  return Plist(std::move(reps));
}

Id lazyDragProvider(std::shared_ptr<Device> device, const std::string& session, std::size_t item, const Plist& reps,
                    const Admits& admits, const std::string& receiver) {
  namespace ip = msg::NSItemProvider;
  Id provider = ItemProvider::make();
  if (!reps.asArray()) return provider;
  for (const Plist& rep : *reps.asArray()) {
    const Plist* type = rep.find("type");
    Integer visibility = recordedVisibility(rep);
    if (!type || !type->asString() || !admits(visibility)) continue;
    auto load = [device, session, item, type = *type->asString(), receiver] {
      auto answered = requestDragLoad(*device, session, item, type, receiver);
      return answered ? replayedRepresentation(*answered, type) : LoadedData{nullptr, itemUnavailable(type)};
    };
    const Plist* servesItems = rep.find("item");
    if (servesItems && servesItems->boolValue()) {
      ip::registerItemForTypeIdentifier(provider, *type->asString(),
                                        [load](ip::ItemCompletion done, Class*, const Id&) {
                                          LoadedData loaded = load();
                                          done(loaded.data, loaded.error);
                                        });
    } else {
      ip::registerDataRepresentation(provider, *type->asString(), visibility, [load](ip::DataCompletion done) {
        LoadedData loaded = load();
        done(loaded.data, loaded.error);
        return Progress::make(1);
      });
    }
  }
  return provider;
}

}  // namespace pf::detail
