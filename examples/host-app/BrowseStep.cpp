/*
 * Turns the user's "browse" input into page loads, one after the other, over a single URL session.
 * browse splits the input into words and passes each to load, which starts a data task and keeps
 * the main loop running until the completion has filled a shared Loaded record. The outcome, page
 * or error, comes back as one line of fields for the delegate to print.
 */
#include "BrowseStep.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "AppLaunch.h"
#include "platform/dispatch/Queue.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"

namespace example {
namespace {

constexpr const char* kBrowse = "browse";

// Shared by the waiting load and the completion handler, each holding a shared_ptr: a completion
// that comes after load has given up still writes to live memory.
struct Loaded {
  std::mutex mutex;
  std::string fields;
  std::atomic<bool> done{false};
};

// One page through SESSION; the completion comes on the session's queue while
// the main loop runs.
std::string load(const pf::Id& session, const std::string& url) {
  auto parsed = pf::URL::parse(url);
  if (!parsed) return "url=" + url + " | error=not a URL";
  auto loaded = std::make_shared<Loaded>();
  pf::Id task = pf::msg::NSURLSession::dataTaskWithRequestCompletion(
      session, pf::MutableURLRequest::with(*parsed),
      [loaded, url](const pf::Id& data, const pf::Id& response, const std::optional<pf::Error>& error) {
        std::string fields = "url=" + url;
        if (error) {
          fields += " | error=" + error->domain() + " " + std::to_string(error->code());
        } else {
          // An HTTP failure such as 404 lands here with its status, since error is set only when
          // the load itself fails; without a response the status is 0.
          fields += " | status=" + std::to_string(response ? pf::msg::NSHTTPURLResponse::statusCode(response) : 0);
          auto bytes = pf::objectAs<pf::Data>(data);
          fields += " | body=" +
                    (bytes ? std::string(reinterpret_cast<const char*>(bytes->bytes().data()), bytes->bytes().size())
                           : std::string());
        }
        std::lock_guard<std::mutex> lock(loaded->mutex);
        loaded->fields = fields;
        loaded->done = true;
      });
  // A new task is suspended and sends nothing until it is resumed.
  pf::msg::NSURLSessionTask::resume(task);
  // The flag is polled without the lock, which is why it is atomic and set after the fields.
  if (!pf::runMainLoopUntil([&] { return loaded->done.load(); }, 1e9, 30)) return "url=" + url + " | error=no answer";
  std::lock_guard<std::mutex> lock(loaded->mutex);
  return loaded->fields;
}

}  // namespace

bool isBrowseInput(const std::optional<std::string>& input) {
  return input && input->rfind(std::string(kBrowse) + " ", 0) == 0;
}

void browse(HostAppDelegate& delegate, const std::string& input) {
  std::istringstream words(input.substr(std::string(kBrowse).size()));
  std::vector<std::string> urls;
  for (std::string url; words >> url;) urls.push_back(url);
  namespace cfg = pf::msg::NSURLSessionConfiguration;
  const pf::Id session = pf::msg::NSURLSession::sessionWithConfigurationDelegate(
      pf::URLSession::runtimeClass(), cfg::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass()),
      nullptr, nullptr);
  for (const std::string& url : urls) {
    step("The user opens " + url +
         " in the app: it loads the page with a URL session of its own (GET); the SDK "
         "decides whether the request goes through the company's gateway.");
    delegate.say("loaded", load(session, url));
  }
  pf::msg::NSURLSession::finishTasksAndInvalidate(session);
  settle();
}

}  // namespace example
