/*
 * Builds log text by picking out the parts that may be shown, so a value not picked never enters
 * the string. Options pass their launch URL to the text form, which parses it and uses the URL
 * form.
 */
#include "wrapper/SBRedaction.h"

#include "platform/app/Application.h"

std::string SBRedactedURL(const pf::URL& url) {
  std::string text = url.scheme().value_or("") + "://" + url.host().value_or("") + url.path();
  if (auto items = url.queryItems()) {
    for (std::size_t i = 0; i < items->size(); ++i) text += (i ? "&" : "?") + (*items)[i].name;
  }
  return text;
}

std::string SBRedactedURLText(const std::string& text) {
  std::optional<pf::URL> url = pf::URL::parse(text);
  return url ? SBRedactedURL(*url) : "<not a URL>";
}

std::string SBRedactedOptions(const pf::PlistDictionary& options) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : options) {
    text += first ? "" : "; ";
    first = false;
    text += key + " = ";
    const std::string* string = value.asString();
    // Only string values are shown: a URL key holding another type falls through to "<value>".
    if (string && key == pf::UIApplicationLaunchOptionsURLKey) {
      text += SBRedactedURLText(*string);
    } else if (string && (key == pf::UIApplicationLaunchOptionsSourceApplicationKey ||
                          key == pf::UIApplicationOpenURLOptionsSourceApplicationKey)) {
      text += *string;
    } else {
      text += "<value>";
    }
  }
  return text + "}";
}
