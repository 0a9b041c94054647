/*
 * Picks the client certificate for a request URL from rules delivered in the app configuration.
 * receiveNewInternalAppConfig() turns the numbered keys into a sorted rule list and swaps it in
 * atomically. credentialForURLRequest() takes a snapshot of that list, scores each rule against
 * the URL, and imports the PKCS#12 bundle of the best one. The credential is cached on the rule
 * object, so a new configuration, which creates new rules, starts without cached credentials.
 */
#include "policy/LWCertTools.h"

#include <algorithm>

#include "base/LWLog.h"
#include "keys/Tools/LWBase64.h"
#include "platform/security/PKCS12.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"

namespace re = pf::msg::NSRegularExpression;

namespace {

// The anchors keep companion keys such as "QV_LW_CLIENT_CERT_1_RULE" from counting as certificates
// themselves.
constexpr const char* kCertKeyPattern = "^QV_LW_CLIENT_CERT_[0-9]+$";
constexpr const char* kCertKeyPrefix = "QV_LW_CLIENT_CERT_";

pf::Id compile(const std::string& pattern) {
  std::optional<pf::Error> error;
  return re::regularExpressionWithPattern(pf::RegularExpression::runtimeClass(), pattern, 0, &error);
}

const std::string* stringAt(const pf::PlistDictionary& d, const std::string& key) {
  const pf::Plist* value = d.find(key);
  return value ? value->asString() : nullptr;
}

std::optional<std::string> optionalString(const std::string* s) {
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// The number of a certificate key, for the rules' order.
unsigned long long certificateNumber(const std::string& key) {
  // The key must already have matched kCertKeyPattern, so that only digits follow the prefix.
  const std::string digits = key.substr(std::string(kCertKeyPrefix).size());
  // Nineteen digits always fit in 64 bits, while std::stoull throws on a number that does not.
  // Longer numbers all take the largest value and sort last.
  return digits.size() > 19 ? ~0ull : std::stoull(digits);
}

bool hostMatches(const std::string& hostPattern, const std::string& host) {
  // "*.example.com" becomes ".*\.example\.com", which covers "a.example.com" but not
  // "example.com". Other characters keep their meaning as an expression, and the comparison is
  // case-sensitive because compile() passes no options.
  std::string expression;
  for (char c : hostPattern) {
    if (c == '.') expression += "\\.";
    else if (c == '*') expression += ".*";
    else expression += c;
  }
  pf::Id pattern = compile(expression);
  if (!pattern) {
    LWLog::lwLogAtLevel(LWLogLevelWarning, "Unable to convert client side cert rule into regular expression.");
    // A pattern that does not compile rules out only its own rule; the others are still scored.
    return false;
  }
  const pf::UInteger length = pf::utf16Length(host);
  for (const pf::Id& match : re::matchesInString(pattern, host, 0, pf::Range{0, length})) {
    const pf::Range range = pf::msg::NSTextCheckingResult::range(match);
    if (range.location == 0 && range.length == length) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<LWCertRule> LWCertRule::certRuleWithMatchingRule(std::optional<std::string> matchingRule,
                                                                 std::string encodedCert,
                                                                 std::optional<std::string> certPassword) {
  auto rule = std::make_shared<LWCertRule>();
  rule->matchingRule_ = std::move(matchingRule);
  rule->encodedCert_ = std::move(encodedCert);
  rule->certPassword_ = std::move(certPassword);
  return rule;
}

LWCertTools& LWCertTools::sharedInstance() {
  static LWCertTools* instance = new LWCertTools();  // lives for the process
  return *instance;
}

void LWCertTools::receiveNewInternalAppConfig(const pf::Plist& internalConfig) {
  // This list is published even when it stays empty, so a configuration that is no dictionary
  // clears the earlier rules.
  auto rules = std::make_shared<Rules>();
  pf::Id pattern = compile(kCertKeyPattern);
  const pf::PlistDictionary* config = internalConfig.asDictionary();
  if (!pattern) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Unable to create cert key matching regex");
  } else if (config) {
    std::vector<std::pair<unsigned long long, std::shared_ptr<LWCertRule>>> numbered;
    for (const auto& [key, value] : *config) {
      const pf::Range whole{0, pf::utf16Length(key)};
      const pf::Range found = re::rangeOfFirstMatchInString(pattern, key, 0, whole);
      if (found.location != 0 || found.length != whole.length) continue;
      const std::string* encoded = value.asString();
      // For "QV_LW_CLIENT_CERT_3" the companions are that key plus "_RULE" and plus "_QV_CERT_PW".
      // A missing companion stays absent, which is kept distinct from an empty string.
      numbered.emplace_back(certificateNumber(key),
                            LWCertRule::certRuleWithMatchingRule(
                                optionalString(stringAt(*config, key + "_RULE")), encoded ? *encoded : std::string(),
                                optionalString(stringAt(*config, key + "_QV_CERT_PW"))));
    }
    // Sorts by number, so 2 comes before 10, unlike in text order. The order matters because
    // credentialForURLRequest() settles equal scores in favour of the earlier rule.
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : numbered) rules->push_back(std::move(entry.second));
  }
  std::atomic_store(&rules_, std::shared_ptr<const Rules>(std::move(rules)));
}

// Returns 0 for no match. A match scores at least 1, because the rule's path is never empty by
// then.
std::uint64_t LWCertTools::scoreMatchBetweenRequestScheme(const std::string& scheme, const std::string& host,
                                                          const std::string& path, const std::string& matchingRule) {
  std::optional<pf::URL> rule = pf::URL::parse(matchingRule);
  if (!rule || !rule->scheme()) rule = pf::URL::parse("https://" + matchingRule);
  if (!rule || rule->scheme() != scheme) return 0;
  std::string rulePath = rule->path();
  if (rulePath.empty()) rulePath.push_back('/');  // not = "/": GCC 12 misreads it
  const std::optional<std::string> hostPattern = rule->host();
  if (!hostPattern || !hostMatches(*hostPattern, host)) return 0;
  if (path.compare(0, rulePath.size(), rulePath) != 0) return 0;
  // The prefix has to end at a path segment: "/api" covers "/api" and "/api/v1" but not "/apis".
  if (path.size() > rulePath.size() && rulePath.back() != '/' && path[rulePath.size()] != '/') return 0;
  // The host is the request's own, so between rules only the path length makes a difference. For
  // "a.example.com", a rule path of "/api" scores 13 + 4 = 17 and "/" scores 14.
  return pf::utf16Length(host) + pf::utf16Length(rulePath);
}

std::shared_ptr<const LWURLCredential> LWCertTools::credentialForURLRequest(const std::optional<pf::URL>& url) const {
  if (!url) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "Invalid URL, so no client cert rule found");
    return nullptr;
  }
  // The snapshot keeps the rules alive and unchanged for this call even if a new configuration
  // arrives meanwhile.
  std::shared_ptr<const Rules> rules = certRules();
  if (rules->empty()) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "No client cert rules to match against");
    return nullptr;
  }
  const std::string scheme = url->scheme().value_or("");
  const std::string host = url->host().value_or("");
  std::string path = url->path();
  if (path.empty()) path.push_back('/');
  std::shared_ptr<LWCertRule> best;
  std::uint64_t bestScore = 0;
  for (const auto& rule : *rules) {
    if (!rule->matchingRule() || host.empty()) continue;
    const std::uint64_t score = scoreMatchBetweenRequestScheme(scheme, host, path, *rule->matchingRule());
    // Strictly greater, so a tie stays with the lower-numbered certificate and a score of 0 is not
    // chosen.
    if (score > bestScore) {
      bestScore = score;
      best = rule;
    }
  }
  if (!best) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "No matching client cert rules found");
    return nullptr;
  }
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "Matching client cert rule found");
  // Only a successful import is cached; after a failure the next matching request tries the import
  // again.
  if (auto cached = best->credential()) return cached;
  const pf::Bytes bundle = qvlwDataFromBase64String(best->encodedCert());
  pf::SecIdentityRef identity;
  const std::optional<std::string>& password = best->certPassword();
  const pf::OSStatus status = qvlw_extractIdentityAndTrust(bundle, password ? &*password : nullptr, &identity, nullptr);
  // The identity is checked as well because the import can succeed for an item that carries none,
  // which leaves it unset.
  if (status != pf::errSecSuccess || !identity) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Failed to extract identity and trust: %d",
                        "-[LWCertTools credentialForURLRequest:]", static_cast<int>(status));
    return nullptr;
  }
  auto credential = std::make_shared<const LWURLCredential>(LWURLCredential{identity, {}});
  best->setCredential(credential);
  return credential;
}

// Both outputs are optional and are written only on success, from the first imported item, when it
// has the value. A null password leaves the passphrase unset, whereas an empty one is passed on.
pf::OSStatus qvlw_extractIdentityAndTrust(pf::ByteView pkcs12, const std::string* password,
                                          pf::SecIdentityRef* identity, pf::SecTrustRef* trust) {
  pf::SecPKCS12ImportOptions options;
  if (password) options.passphrase = pf::SecretBytes(pf::ByteView(*password));
  std::vector<pf::SecPKCS12ImportItem> items;
  // Import errors and an empty result are all reported as errSecDecode, so the caller cannot tell
  // a wrong password from a damaged bundle.
  if (pf::SecPKCS12Import(pkcs12, options, &items) != pf::errSecSuccess || items.empty()) return pf::errSecDecode;
  if (identity && items.front().identity) *identity = items.front().identity;
  if (trust && items.front().trust) *trust = items.front().trust;
  return pf::errSecSuccess;
}
