// The example's client app: the device-management app that answers the
// host app's check-ins with its keys and the administrator's policies. It
// runs until it is told to end (SIGTERM or SIGINT) and prints each check-in
// it answers with the values it sent, one "name=value" field each.
//
//   example-client-app <device directory>

#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <string>

#include "ClientPolicies.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

constexpr const char* kClientApp = "com.quorvane.fieldhand";

volatile std::sig_atomic_t gEnd = 0;

struct Opened {
  std::string url, source;
};
std::deque<Opened> gOpened;

// The app delegate: keeps every URL opened in the app for the main loop.
pf::Class* clientAppDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("ExampleClientAppDelegate")
          .method(pf::msg::UIApplicationDelegate::applicationOpenURLOptions,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary& options) {
                    const pf::Plist* source = options.find(pf::UIApplicationOpenURLOptionsSourceApplicationKey);
                    const std::string* text = source ? source->asString() : nullptr;
                    gOpened.push_back({url.absoluteString(), text ? *text : ""});
                    return true;
                  })
          .build();
  return cls;
}

void answer(pf::Application& app, lwtest::ReferenceClientApp& client, const Opened& opened, int number) {
  auto url = pf::URL::parse(opened.url);
  if (!url || url->path() != "/checkIn") {
    std::printf("[client] ignored a URL from %s\n", opened.source.c_str());
    return;
  }
  const example::ClientPolicies policies =
      example::makeClientPolicies(static_cast<std::uint64_t>(pf::Clock::now()));
  client.options().configurations = policies.configurations;
  auto reply = client.answerCheckIn(opened.url, opened.source);
  if (!reply) {
    std::printf("[client] check-in %d from %s lacks its key or salt; not answered\n", number, opened.source.c_str());
    return;
  }
  // As a client app does, it also leaves the configurations on the general
  // pasteboard, sealed under this check-in's bus key: the host app reads
  // them each time it becomes active.
  if (!client.serveConfigurations(policies.configurations, opened.source)) {
    std::printf("[client] check-in %d: the configurations could not be left on the pasteboard\n", number);
  }
  std::string fields;
  for (const std::string& field : policies.fields) fields += (fields.empty() ? "" : " | ") + field;
  std::printf("[client] check-in %d from %s answered: %s\n", number, opened.source.c_str(), fields.c_str());
  app.openURL(*pf::URL::parse(*reply), {}, [number](bool opened) {
    if (!opened) std::printf("[client] check-in %d: the system did not open the answer\n", number);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <device directory>\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGTERM, [](int) { gEnd = 1; });
  std::signal(SIGINT, [](int) { gEnd = 1; });
  try {
    pf::AppProcessConfig config;
    config.device = pf::Device::open(argv[1]);
    config.bundleIdentifier = kClientApp;
    pf::AppProcess::start(config);
    const pf::Id delegate = pf::classCreateInstance(clientAppDelegateClass());
    auto app = pf::Application::main(delegate);
    app->finishLaunching();
    app->becomeActive();

    lwtest::ReferenceClientOptions options;
    options.keepKeys = true;
    lwtest::ReferenceClientApp client(options);
    std::printf("[client] %s is running\n", kClientApp);
    int answered = 0;
    while (!gEnd) {
      pf::runMainLoopUntil([] { return gEnd || !gOpened.empty(); }, 1e9, 0.5);
      while (!gOpened.empty()) {
        const Opened opened = gOpened.front();
        gOpened.pop_front();
        answer(*app, client, opened, ++answered);
      }
    }
    pf::drainMainQueue();
    pf::AppProcess::end();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[client] ended by an error: %s\n", e.what());
    return 1;
  }
}
