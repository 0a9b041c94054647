// lanternway-device: makes a device (a folder standing in for a phone), installs
// apps and the reference client app on it, and launches an app's program on it.
// `lanternway-device --help` prints the commands.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceApps.h"
#include "RunLock.h"
#include "platform/app/AppProcess.h"

namespace {

namespace fs = std::filesystem;

// Written to stdout with fputs, so a percent sign in it is printed as it stands. The raw string
// ends at the first closing parenthesis directly followed by a double quote, so the text must not
// hold that pair. The statuses it lists are kept by the functions below: usageError gives 2, a
// refusal or failure on the device gives 1.
constexpr const char* kUsage = R"(usage: lanternway-device <command> <device folder> [arguments]

A device is a folder that stands in for a phone: the apps installed on it,
their containers, keychain, pasteboards and the processes running on it.

Commands:
  create <device folder>
      Make an empty device in a new or empty folder.
  install-app <device folder> <bundle id> [--name <display name>] [--without-sdk]
              [--without-scheme] [--scheme <scheme>]... [--app-group <group id>]...
      Install an app. An app of the SDK (the default) answers the URL scheme
      "lw<bundle id>", on which the client app answers its check-in, and carries
      "LanternwayResources.bundle" in its bundle; --without-sdk installs an app
      with neither, --without-scheme one with the bundle but not the scheme
      (its SDK never hears the client app's answer: to see how that fails).
      --scheme adds a scheme it answers, --app-group an app group it belongs
      to. Installing again replaces the app's record and bundle. The client
      app's identifier (com.quorvane.fieldhand) is refused: install-client-app
      installs the client app.
      The bundle identifier of an app of the SDK is part of a URL scheme:
      letters, digits, "+", "-" and "." only; an identifier has at most 233
      bytes. A new app group's name is "group." followed by letters, digits,
      "-" and "." (a group the device knows already stays usable), and an app
      group never takes the name of an app's bundle identifier or keychain
      access group, nor an app that of an app group or of an app of another
      team (its bundle identifier less the last label). A refused install
      writes nothing.
  install-client-app <device folder>
      Install the reference client app (com.quorvane.fieldhand, scheme
      "lanternway"); run it with lanternway-client-app.
  install-share-extension <device folder> <host app bundle id>
      Install the share extension handvelle (com.quarniset.vesk.Handvelle, in
      the app group group.com.quarniset.vesk) for its host app, whose share
      sheets and those of other apps then offer it. The host app must be
      installed answering the scheme "veskmobileinhouse", be the app that
      scheme opens (another app answering it may be opened instead), and
      belong to that app group; the client app is never the host app:
        lanternway-device install-app <device folder> <host app bundle id>
            --scheme veskmobileinhouse --app-group group.com.quarniset.vesk
      Run handvelle <device folder> to serve a share: it saves the shared files
      into the group's container, records their paths under "SharedExtension"
      in the group's user defaults and opens the host app with
      "veskmobileinhouse://". Installing again (for this or another host app)
      replaces it.
  launch <device folder> <bundle id> <program> [arguments]...
      Run PROGRAM as the app BUNDLE ID: it is given the device folder as its
      first argument, then ARGUMENTS; a program that starts as another app
      is refused its start (what it starts in processes of their own, a
      share extension say, runs as its own app). Refused when the app is
      not installed;
      a warning first when the app has the SDK and no client app runs on the
      device (its SDK would retire the app or never become ready), or when its
      scheme or resource bundle is missing. Refused while the app already runs
      on the device (launched with launch): an app runs once at a time.
  apps <device folder>
      List the installed apps with their schemes.

Exit status: 0 done, 1 the device refused, 2 a wrong command or argument.
With launch, the program's own status.
)";

// Returns the status for a wrong command or argument, so that a caller can print and leave in one
// return statement.
int usageError(const std::string& text) {
  std::fprintf(stderr, "lanternway-device: %s\nRun lanternway-device --help for the commands.\n", text.c_str());
  return 2;
}

// An empty argument is no option; testing for that first also keeps front() off an empty view. A
// value that follows an option is not put through this test.
bool isOption(std::string_view argument) { return !argument.empty() && argument.front() == '-'; }

// The status is 1, not 2: the command was well formed, but the device could not be opened.
int deviceError(const std::string& folder, const pf::Status& status) {
  std::fprintf(stderr, "lanternway-device: cannot open the device %s: %s\n", folder.c_str(),
               status.description().c_str());
  return 1;
}

// Also succeeds on a folder that is a device already: it is opened again and reported ready with
// status 0.
int create(const std::string& folder) {
  // With an error code these calls report failure through their result instead of throwing. A path
  // that cannot be looked up counts as missing and is left to Device::open to judge; an existing
  // folder that cannot be read counts as not empty and is refused here.
  std::error_code ec;
  if (fs::exists(folder, ec) && !lwtools::isDeviceFolder(folder) && !fs::is_empty(folder, ec))
    return usageError(folder + " exists and is not an empty folder or a device");
  auto device = pf::Device::open(folder);
  if (!device) return deviceError(folder, device.status());
  std::printf("lanternway-device: device ready in %s\n", (*device)->root().c_str());
  return 0;
}

// Reads the options into an AppToInstall, then asks the two checks and installs.
// lwtools::installApp refuses the same apps itself; asking beforehand lets each kind of refusal
// have its own message and status: 2 when the arguments alone are at fault, 1 when the app clashes
// with what the device holds.
int installApp(pf::Device& device, const std::string& folder, const std::vector<std::string>& args) {
  if (args.empty() || isOption(args[0])) return usageError("install-app needs a bundle identifier");
  // An app installed under the client app's identifier would take its place:
  // the managed apps' check-ins would find no client app and retire them.
  if (args[0] == lwtools::kClientAppBundleIdentifier)
    return usageError(args[0] + " is the client app's identifier: install the client app with lanternway-device " +
                      "install-client-app " + folder);
  lwtools::AppToInstall app;
  app.bundleIdentifier = args[0];
  // Starts at 1, past the bundle identifier. An option with a value moves i on a second time: for
  // "com.a.b --name Notes --scheme notes", i is 1 at --name, 2 at its value, 3 at --scheme, 4 at
  // its value, and the loop ends at 5.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    // The two switches take no value, so they are dealt with before the test for one. The
    // conditional picks which of the two fields is cleared; both start as true.
    if (option == "--without-sdk" || option == "--without-scheme") {
      (option == "--without-sdk" ? app.withSdk : app.withSdkScheme) = false;
      continue;
    }
    // Tested before the value is looked for, so that an unknown option at the end is reported as
    // unknown and not as lacking a value.
    if (option != "--name" && option != "--scheme" && option != "--app-group")
      return usageError("install-app does not take " + option);
    // Guards the read of args[++i] below: with five arguments and --scheme at index 4, i + 1 is 5
    // and there is nothing left to read.
    if (i + 1 == args.size()) return usageError(option + " needs a value");
    // Whatever follows is taken as the value, even when it starts with a dash: "--name --scheme"
    // sets the display name "--scheme".
    const std::string& value = args[++i];
    // A repeated --name keeps the last one given, while --scheme and --app-group add up in the
    // order given.
    if (option == "--name") app.displayName = value;
    if (option == "--scheme") app.schemes.push_back(value);
    if (option == "--app-group") app.appGroups.push_back(value);
  }
  // Needs no device, only the app as described, hence a usage error.
  if (auto why = lwtools::installRefusal(app))
    return usageError("cannot install " + app.bundleIdentifier + ": " + *why);
  // Depends on the apps and groups this device knows: the same arguments may pass on another
  // device, hence status 1.
  if (auto clash = lwtools::clashOnDevice(device, app)) {
    std::fprintf(stderr,
                 "lanternway-device: cannot install %s: %s; app groups and app identifiers never share a name, "
                 "nor apps of two teams an identifier (an app group's name is \"group.\" followed by letters, "
                 "digits, \"-\" and \".\")\n",
                 app.bundleIdentifier.c_str(), clash->c_str());
    return 1;
  }
  pf::Status status;
  try {
    status = lwtools::installApp(device, app);
  } catch (const std::invalid_argument& e) {
    // Caught here to give status 2 with the app's name; left to the handler in main it would end
    // with status 1.
    return usageError(std::string("cannot install ") + app.bundleIdentifier + ": " + e.what());
  }
  if (!status) {
    std::fprintf(stderr, "lanternway-device: cannot install %s: %s\n", app.bundleIdentifier.c_str(),
                 status.description().c_str());
    return 1;
  }
  // The schemes are read back from the device's record after the install, so the line shows what
  // was recorded and not what was asked for.
  std::printf("lanternway-device: installed %s (%s; schemes: %s)\n", app.bundleIdentifier.c_str(),
              !app.withSdk        ? "without the SDK"
              : app.withSdkScheme ? "with the SDK"
                                  : "with the SDK but not its scheme",
              lwtools::schemesOf(device, app.bundleIdentifier).c_str());
  return 0;
}

int installClient(pf::Device& device) {
  if (pf::Status status = lwtools::installClientApp(device); !status) {
    std::fprintf(stderr, "lanternway-device: cannot install the client app: %s\n", status.description().c_str());
    return 1;
  }
  std::printf("lanternway-device: installed the client app %s (scheme %s:)\n", lwtools::kClientAppBundleIdentifier,
              lwtools::kClientAppScheme);
  return 0;
}

// The identifiers that cannot be a host app are turned away by name first, because the general
// cure further down tells the user to install an app under the identifier given.
int installShareExtension(pf::Device& device, const std::string& folder, const std::vector<std::string>& args) {
  if (args.size() != 1 || isOption(args[0]))
    return usageError("install-share-extension takes a device folder and the bundle identifier of the host app");
  const std::string& host = args[0];
  if (host == handvelle::appID)
    return usageError("install-share-extension takes the bundle identifier of the host app, not the extension's own");
  // No app is installed under an app group's name: the cure for it would be refused.
  if (host == handvelle::groupID)
    return usageError(
        "install-share-extension takes the bundle identifier of the host app, not the name of its app group");
  // No cure printed here installs an app under the client app's identifier:
  // that would replace the client app (install-client-app is its install).
  if (host == lwtools::kClientAppBundleIdentifier) {
    std::fprintf(stderr,
                 "lanternway-device: cannot install the share extension %s for %s: it is the client app, which "
                 "answers only its own scheme and belongs to no app group\n"
                 "lanternway-device: install the share extension for a host app of your own: lanternway-device "
                 "install-app %s <host app bundle id> --scheme %s --app-group %s, then lanternway-device "
                 "install-share-extension %s <host app bundle id>\n",
                 handvelle::appID, host.c_str(), folder.c_str(), handvelle::hostScheme().c_str(), handvelle::groupID,
                 folder.c_str());
    return 1;
  }
  // installShareExtension refuses such a host app too, but the refusal is fetched here because it
  // also says which app the scheme opens instead, from which the cure is chosen.
  if (auto refusal = handvelle::hostAppRefusal(device, host)) {
    // When the scheme opens the client app, changing the host app would not help. Installing the
    // client app again replaces its record with one that answers only its own scheme, which leaves
    // the host app's scheme free.
    const std::string cure = refusal->openedInstead == lwtools::kClientAppBundleIdentifier
                                 ? "install the client app again with lanternway-device install-client-app " + folder +
                                       " (it answers only its own scheme), then install the share extension again"
                                 : handvelle::hostAppCure(*refusal, folder, host);
    std::fprintf(stderr, "lanternway-device: cannot install the share extension %s for %s: %s\nlanternway-device: %s\n",
                 handvelle::appID, host.c_str(), refusal->why.c_str(), cure.c_str());
    return 1;
  }
  if (pf::Status status = lwtools::installShareExtension(device, host); !status) {
    std::fprintf(stderr, "lanternway-device: cannot install the share extension %s: %s\n", handvelle::appID,
                 status.description().c_str());
    return 1;
  }
  std::printf(
      "lanternway-device: installed the share extension %s of %s (app group %s); run handvelle %s to serve a "
      "share\n",
      handvelle::appID, host.c_str(), handvelle::groupID, folder.c_str());
  return 0;
}

// The order matters: the check, then the lock, then the warnings, the environment and the exec. On
// success this does not return, since the program takes over the process and its exit status
// becomes the command's.
int launch(pf::Device& device, const std::string& folder, const std::vector<std::string>& args) {
  if (args.size() < 2) return usageError("launch needs a bundle identifier and a program");
  const lwtools::LaunchCheck check = lwtools::checkLaunch(device, args[0]);
  if (!check.error.empty()) {
    std::fprintf(stderr, "lanternway-device: cannot launch: %s\n", check.error.c_str());
    return 1;
  }
  // One run of an app at a time: the program holds the app's lock for its
  // whole run (it stays open across the exec below).
  const std::string& app = args[0];
  const std::filesystem::path lockFile = lwtools::appRunLock(device, app);
  // Three outcomes: a failure when the lock cannot be taken, an empty optional when another
  // process holds it, else the lock. It has to stay in scope until the exec, as it is what marks
  // the app as running.
  auto held = lwtools::holdForTheRun(lockFile, pf::LockScope::AcrossExec);
  // openRunFile reports Corruption for a link, a folder, a socket or a pipe at the lock's name. It
  // has a message of its own because the user can cure it by removing what is there.
  if (!held && held.error().code == pf::StatusCode::Corruption) {
    std::fprintf(stderr,
                 "lanternway-device: cannot launch: cannot mark %s as running: %s is not a regular file (something "
                 "else was put at the name of the app's run lock); remove it, then launch again\n",
                 app.c_str(), lockFile.c_str());
    return 1;
  }
  if (!held) {
    std::fprintf(stderr, "lanternway-device: cannot launch: cannot mark %s as running: %s\n", app.c_str(),
                 held.error().description().c_str());
    return 1;
  }
  // The lock was tried without waiting, so a second launch ends here at once instead of queueing
  // behind the first.
  if (!*held) {
    std::fprintf(stderr,
                 "lanternway-device: cannot launch: %s already runs on this device: an app runs once at a time "
                 "(two runs of an app of the SDK both end unauthorized, since the client app answers both on the "
                 "app's one scheme \"%s\"); wait until it ends or stop it\n",
                 app.c_str(), lwtools::sdkScheme(app).c_str());
    return 1;
  }
  // Printed only once the lock is held, so a launch refused as a second run shows the refusal
  // alone. Warnings do not stop the launch.
  for (const std::string& warning : check.warnings)
    std::fprintf(stderr, "lanternway-device: warning: %s: %s\n", app.c_str(), warning.c_str());
  // The program runs as the app it is launched as (its start refuses another).
  // The program runs in this process (exec keeps its id).
  if (::setenv(pf::kLaunchedAppVariable, app.c_str(), 1) != 0 ||
      ::setenv(pf::kLaunchedProcessVariable, std::to_string(::getpid()).c_str(), 1) != 0) {
    std::fprintf(stderr, "lanternway-device: cannot launch: %s\n", std::strerror(errno));
    return 1;
  }
  // The program's name comes first, by convention, then the device folder, then the user's
  // arguments: "launch phone com.a.b ./app x" runs ./app with "phone" and "x". The size test at
  // the top makes args.begin() + 2 valid even when there are no further arguments.
  std::vector<std::string> argv{args[1], folder};
  argv.insert(argv.end(), args.begin() + 2, args.end());
  std::vector<char*> pointers;
  // Taken only after argv has its final size: a later insert could move the strings and leave
  // these pointers dangling.
  for (std::string& argument : argv) pointers.push_back(argument.data());
  // execvp finds the end of the list by this null pointer.
  pointers.push_back(nullptr);
  // An exec discards what stdio still has buffered, so output not flushed by now would be lost.
  std::fflush(nullptr);
  ::execvp(pointers[0], pointers.data());
  // Reached only when execvp failed, since it does not return otherwise. The process then ends,
  // and the app's lock with it.
  std::fprintf(stderr, "lanternway-device: cannot run %s: %s\n", args[1].c_str(), std::strerror(errno));
  return 1;
}

int apps(pf::Device& device) {
  // The device's list can hold records of apps that are not present; those are passed over. With
  // none to show, nothing is printed and the status is still 0.
  for (const pf::InstalledApp& app : device.apps())
    if (app.present)
      std::printf("%s (schemes: %s)\n", app.bundleIdentifier.c_str(),
                  lwtools::schemesOf(device, app.bundleIdentifier).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Recognised only as the first argument, and before any device is touched.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.empty()) return usageError("no command given");
  const std::string& command = args[0];
  // Checked before the folder, so that a mistyped command is named as such. A command added to
  // this list needs a branch below as well: whatever matches no branch there falls through to
  // launch.
  if (command != "create" && command != "install-app" && command != "install-client-app" &&
      command != "install-share-extension" && command != "launch" && command != "apps")
    return usageError("unknown command " + command);
  if (args.size() < 2 || isOption(args[1])) return usageError(command + " needs a device folder");
  const std::string& folder = args[1];
  // What follows the folder. The size test above guarantees two arguments, so this range is valid
  // and may be empty.
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  try {
    // Dealt with before the device test below, which would refuse a folder that is still to be
    // made.
    if (command == "create") return rest.empty() ? create(folder) : usageError("create takes only a device folder");
    // The tool never makes a folder other than with create.
    if (!lwtools::isDeviceFolder(folder)) return usageError(lwtools::notADevice(folder));
    auto opened = pf::Device::open(folder);
    if (!opened) return deviceError(folder, opened.status());
    // Refers to the device that opened owns, so opened has to outlive the command's run.
    pf::Device& device = **opened;
    if (command == "install-app") return installApp(device, folder, rest);
    if (command == "install-share-extension") return installShareExtension(device, folder, rest);
    // The two commands that read further arguments have returned by now and launch is let through,
    // so this concerns install-client-app and apps.
    if (!rest.empty() && command != "launch") return usageError(command + " takes only a device folder");
    if (command == "install-client-app") return installClient(device);
    if (command == "apps") return apps(device);
    return launch(device, folder, rest);
  } catch (const std::exception& e) {
    // Turns what the library calls above may throw, such as a filesystem error, into a message and
    // status 1 instead of an abort.
    std::fprintf(stderr, "lanternway-device: %s\n", e.what());
    return 1;
  }
}
