/*
 * Splits URL text into raw components, resolves references against a base, and converts between
 * URL text and decoded components. URL::split is the single gate: both parse functions go through
 * it, and URLComponents uses it to read text and to check what it has composed. A URL keeps its
 * components as written and decodes them when asked, while URLComponents holds most of them
 * decoded and encodes them again in string(). The helpers at the top supply the character classes,
 * host grammars, dot-segment removal and query splitting that both types rely on. Delimiters are
 * found before decoding, so an escaped delimiter stays data.
 */
#include "platform/foundation/URL.h"

#include "platform/foundation/StringValue.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace pf {
namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) {
  return c != 0 && std::string_view("!$&'()*+,;=").find(char(c)) != std::string_view::npos;
}
bool isGenDelim(unsigned char c) {
  return c != 0 && std::string_view(":/?#[]@").find(char(c)) != std::string_view::npos;
}
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }
// The caller must have checked c with isHex; any other character gives a meaningless number.
int hexValue(unsigned char c) { return std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10); }

// "%" is in none of the sets, so percentEncode always escapes it: text that already holds "%20"
// becomes "%2520".
bool allowedIn(unsigned char c, URLCharacterSet set) {
  if (isUnreserved(c)) return true;
  switch (set) {
    case URLCharacterSet::Unreserved: return false;
    case URLCharacterSet::User:
    case URLCharacterSet::Password: return isSubDelim(c);
    case URLCharacterSet::Host: return isSubDelim(c) || c == '[' || c == ']' || c == ':';
    case URLCharacterSet::PathSegment: return isSubDelim(c) || c == ':' || c == '@';
    case URLCharacterSet::Path: return isSubDelim(c) || c == ':' || c == '@' || c == '/';
    case URLCharacterSet::Query:
    case URLCharacterSet::Fragment: return isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?';
    case URLCharacterSet::QueryItem:
      return (isSubDelim(c) && c != '&' && c != '=' && c != '+') || c == ':' || c == '@' || c == '/' || c == '?';
  }
  return false;
}

// Every byte for which keep() is false becomes "%XX" (upper-case hex).
template <class Keep>
std::string encodeExcept(std::string_view text, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The byte must be unsigned for the shift below to give an index from 0 to 15. The two bytes
    // C3 A9 become "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// RFC 3986 reg-name: unreserved, sub-delims and escapes (checked with the
// rest of the text); no ":" or brackets, which belong to ports and literals.
bool isRegNameCharacter(unsigned char c) { return isUnreserved(c) || isSubDelim(c); }
bool isRegName(std::string_view s) {
  for (char c : s) {
    // "%" passes unexamined because split has already run validCharacters over the whole text.
    if (c != '%' && !isRegNameCharacter(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Every character of a URL text must be one RFC 3986 allows, and each "%"
// must start an escape.
bool validCharacters(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both hex digits must lie inside the text: "%4" at the end fails here before s[i + 2] is
      // read.
      if (i + 2 >= s.size()) return false;
      if (!isHex(static_cast<unsigned char>(s[i + 1])) || !isHex(static_cast<unsigned char>(s[i + 2]))) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && !isGenDelim(c)) {
      return false;
    }
  }
  return true;
}

bool isDecOctet(std::string_view s) {
  // "0" is accepted but "01" is not. The limit of three digits also keeps v at 999 or less.
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= 255;
}

bool isIPv4Address(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    // The fourth part takes all that is left, so "1.2.3.4.5" fails when "4.5" is tested as an
    // octet.
    std::size_t dot = part < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos || !isDecOctet(s.substr(0, dot))) return false;
    s.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return true;
}

// RFC 3986 IPv6address: eight groups of one to four hex digits, the last two
// possibly an IPv4 address, with at most one "::" standing for missing groups.
bool isIPv6Address(std::string_view s) {
  int groups = 0;
  bool elided = false;
  std::size_t i = 0;
  if (s.substr(0, 2) == "::") {
    elided = true;
    i = 2;
  }
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && j - i < 5 && isHex(static_cast<unsigned char>(s[j]))) ++j;
    if (j < s.size() && s[j] == '.') {  // the IPv4 tail
      if (!isIPv4Address(s.substr(i))) return false;
      groups += 2;
      break;
    }
    // The scan above reads up to five digits so that a group too long by one shows up here. An
    // empty group, as in ":::", fails too.
    if (j == i || j - i > 4) return false;
    ++groups;
    if (j == s.size()) break;
    // A single trailing ":" is rejected, which also guarantees that s[i] below is inside the text.
    // A trailing "::" gets past this and ends the loop.
    if (s[j] != ':' || j + 1 == s.size()) return false;
    i = j + 1;
    if (s[i] == ':') {
      if (elided) return false;
      elided = true;
      ++i;
    }
  }
  return elided ? groups <= 7 : groups == 8;
}

// RFC 3986 IP-literal, brackets included: an IPv6 address or
// "v" 1*HEXDIG "." 1*(unreserved / sub-delims / ":"). Zone identifiers are
// not part of the grammar.
bool isIPLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  s = s.substr(1, s.size() - 2);
  if (isIPv6Address(s)) return true;
  if (s.empty() || (s[0] != 'v' && s[0] != 'V')) return false;
  std::size_t dot = s.find('.');
  // dot == 1 means that no hex digit stands between the "v" and the dot.
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == s.size()) return false;
  for (std::size_t i = 1; i < dot; ++i) {
    if (!isHex(static_cast<unsigned char>(s[i]))) return false;
  }
  for (char ch : s.substr(dot + 1)) {
    auto c = static_cast<unsigned char>(ch);
    if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
  }
  return true;
}

// RFC 3986 section 5.2.4, reading the input through a moving view.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  auto dropLastOutputSegment = [&out] {
    auto slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  bool pendingSlash = false;  // the input became "/" after a "/." or "/.."
  // The input is a view and cannot be given a new "/", so the flag stands for that one character.
  // "/a/.." empties both in and out, then one more pass adds the "/" that is the result.
  while (!in.empty() || pendingSlash) {
    if (pendingSlash) {
      pendingSlash = false;
      if (in.empty()) {
        out.push_back('/');
        continue;
      }
    }
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // Takes off only "/.", so the second slash stays to begin the next segment; the "/../" case
      // does the same.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = {};
      pendingSlash = true;
    } else if (in.substr(0, 4) == "/../") {
      in.remove_prefix(3);
      dropLastOutputSegment();
    } else if (in == "/..") {
      in = {};
      pendingSlash = true;
      dropLastOutputSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A leading "/" belongs to the segment, so the search for the next one starts after it.
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// Splits first and decodes after, so "%26" in a value does not separate items. "a=b=c" gives the
// value "b=c", and "a&&b" gives an item with an empty name and no value in the middle.
std::vector<URLQueryItem> splitQuery(std::string_view query) {
  std::vector<URLQueryItem> items;
  if (query.empty()) return items;
  auto decodeOrRaw = [](std::string_view t) {
    auto d = percentDecode(t);
    return d ? *d : std::string(t);
  };
  std::size_t start = 0;
  while (true) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    URLQueryItem item;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      item.name = decodeOrRaw(piece);
    } else {
      item.name = decodeOrRaw(piece.substr(0, eq));
      item.value = decodeOrRaw(piece.substr(eq + 1));
    }
    items.push_back(std::move(item));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return items;
}

// For components that split has accepted, the escapes are well formed, so decoding fails only when
// the bytes are not UTF-8. "%FF" then comes back as written.
std::string decodeOrRaw(const std::string& t) {
  auto d = percentDecode(t);
  return d ? *d : t;
}

// A decoded host holding ":" goes back in brackets when they make an IP
// literal of it; any other host is a reg-name, with ":" and brackets escaped
// so that they read back as part of the name.
std::string composeHost(const std::string& host) {
  std::string literal = "[" + host + "]";
  if (host.find(':') != std::string::npos && isIPLiteral(literal)) return literal;
  return encodeExcept(host, isRegNameCharacter);
}

// A path without a scheme or an authority before it is a relative-path
// reference: a ":" in its first segment would read as the end of a scheme,
// so it is escaped there (RFC 3986 section 4.2).
std::string composePath(std::string_view path, bool relativeReference) {
  if (!relativeReference) return percentEncode(path, URLCharacterSet::Path);
  const std::size_t firstEnd = std::min(path.find('/'), path.size());
  return encodeExcept(path.substr(0, firstEnd),
                      [](unsigned char c) { return c != ':' && allowedIn(c, URLCharacterSet::Path); }) +
         percentEncode(path.substr(firstEnd), URLCharacterSet::Path);
}

}  // namespace

std::string percentEncode(std::string_view text, URLCharacterSet allowed) {
  return encodeExcept(text, [allowed](unsigned char c) { return allowedIn(c, allowed); });
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3 || !isHex(static_cast<unsigned char>(text[i + 1])) ||
        !isHex(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    out += char(hexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                hexValue(static_cast<unsigned char>(text[i + 2])));
    i += 2;
  }
  // Checked on the whole result, since one character may be spread over several escapes, as in
  // "%C3%A9".
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

// ---- URL::Parts -------------------------------------------------------------

std::optional<URL::Parts> URL::split(std::string_view text) {
  if (!validCharacters(text)) return std::nullopt;
  Parts p;
  std::string_view rest = text;
  // Fragment and query first: they may hold ":" and "/".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    if (p.fragment->find('#') != std::string::npos) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // A scheme starts with a letter and is optional, so a prefix that does not qualify is no error:
  // "1a:b" stays whole as the path.
  if (auto colon = rest.find(':');
      colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    std::string_view candidate = rest.substr(0, colon);
    bool ok = candidate.find('/') == std::string_view::npos;
    for (char c : candidate) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') ok = false;
    }
    if (ok) {
      p.scheme = std::string(candidate);
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.substr(0, 2) == "//") {
    p.hasAuthority = true;
    rest = rest.substr(2);
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    p.authorityText = std::string(authority);
    // The last "@" ends the user information, while the first ":" inside it ends the user name.
    // "u:p:q@h" gives the password "p:q".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (auto c = userinfo.find(':'); c != std::string_view::npos) {
        p.user = std::string(userinfo.substr(0, c));
        p.password = std::string(userinfo.substr(c + 1));
      } else {
        p.user = std::string(userinfo);
      }
    }
    std::string_view hostText = authority, portText;
    bool hasPort = false;
    // A bracketed host holds colons of its own, so the port is looked for only after the "]".
    if (!authority.empty() && authority[0] == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      hostText = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        hasPort = true;
        portText = after.substr(1);
      }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      hostText = authority.substr(0, c);
      hasPort = true;
      portText = authority.substr(c + 1);
    }
    // Brackets select the IP-literal grammar; anything else must be a reg-name, which may be
    // empty. "a:b:80" fails here because its host part would be "a:b".
    if (!hostText.empty() && hostText[0] == '[' ? !isIPLiteral(hostText) : !isRegName(hostText)) {
      return std::nullopt;
    }
    // validCharacters lets brackets through anywhere, so the user information needs its own test.
    if (p.user && p.user->find_first_of("[]") != std::string::npos) return std::nullopt;
    if (p.password && p.password->find_first_of("[]") != std::string::npos) return std::nullopt;
    p.host = std::string(hostText);
    if (hasPort) {
      p.hasPortText = true;
      p.portText = std::string(portText);
      if (!portText.empty()) {
        long value = 0;
        for (char c : portText) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
          value = value * 10 + (c - '0');
          // Testing after each digit keeps value below 655360, so a long run of digits cannot
          // overflow it.
          if (value > 65535) return std::nullopt;
        }
        p.port = int(value);
      }
    }
  }
  p.path = std::string(rest);
  return p;
}

// Rebuilds the text from authorityText, not from user, host and port; changing only those fields
// has no effect on the result. An empty query still writes its "?", unlike an absent one.
std::string URL::Parts::compose() const {
  std::string s;
  if (scheme) s += *scheme + ":";
  if (hasAuthority) s += "//" + authorityText;
  s += path;
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

// ---- URL --------------------------------------------------------------------

std::optional<URL> URL::parse(std::string_view text) {
  auto parts = split(text);
  if (!parts) return std::nullopt;
  URL url;
  url.relative_ = std::string(text);
  url.absolute_ = url.relative_;
  url.parts_ = std::move(*parts);
  return url;
}

std::optional<URL> URL::parse(std::string_view text, const URL& base) {
  auto r = split(text);
  if (!r) return std::nullopt;
  // The base is not used or stored for such a text, and its dot segments stay as written.
  if (r->scheme) return parse(text);  // already absolute
  // These parts come from the base's resolved text, so a base that was itself made from a
  // reference works as well.
  const Parts& b = base.parts_;
  Parts t;
  if (r->hasAuthority) {
    t = *r;
    t.path = removeDotSegments(r->path);
  } else {
    if (r->path.empty()) {
      t.path = b.path;
      t.query = r->query ? r->query : b.query;
    } else {
      if (r->path[0] == '/') {
        t.path = removeDotSegments(r->path);
      } else {
        std::string merged;
        if (b.hasAuthority && b.path.empty()) {
          merged = "/" + r->path;
        } else {
          auto slash = b.path.rfind('/');
          // Everything after the base's last "/" is replaced: "c" against "/a/b" gives "/a/c", and
          // against "/a/b/" gives "/a/b/c".
          merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r->path;
        }
        t.path = removeDotSegments(merged);
      }
      t.query = r->query;
    }
    t.hasAuthority = b.hasAuthority;
    t.authorityText = b.authorityText;
  }
  t.scheme = b.scheme;
  // The fragment comes from the reference alone; the base's fragment is never inherited.
  t.fragment = r->fragment;
  // Without an authority a path starting with "//" would read back as one
  // (RFC 3986 5.2.4 leaves this open); "/." keeps it a path, as WHATWG does.
  if (!t.hasAuthority && t.path.starts_with("//")) t.path.insert(0, "/.");
  // In the branches that inherit the authority, t has only its text. Splitting again fills in
  // user, host and port and makes parts_ describe absolute_.
  auto resolved = split(t.compose());
  if (!resolved) return std::nullopt;
  URL url;
  url.relative_ = std::string(text);
  url.absolute_ = t.compose();
  url.parts_ = std::move(*resolved);
  // Stores a copy of the base, so the caller's object need not outlive this URL.
  url.base_ = std::make_shared<const URL>(base);
  return url;
}

// Both parse functions set absolute_ only to text that split has accepted, so parsing it again
// gives a value. The result has no base.
URL URL::absoluteURL() const { return *parse(absolute_); }

std::optional<std::string> URL::user() const {
  if (!parts_.user) return std::nullopt;
  return decodeOrRaw(*parts_.user);
}

std::optional<std::string> URL::password() const {
  if (!parts_.password) return std::nullopt;
  return decodeOrRaw(*parts_.password);
}

std::optional<std::string> URL::host() const {
  if (!parts_.host) return std::nullopt;
  std::string h = *parts_.host;
  // An IP literal has no escapes in its grammar, so it is returned without decoding.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return decodeOrRaw(h);
}

std::string URL::path() const {
  std::string p = decodeOrRaw(parts_.path);
  // Removes one slash at most: "/a/" gives "/a", and "/" stays.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::optional<std::vector<URLQueryItem>> URL::queryItems() const {
  if (!parts_.query) return std::nullopt;
  return splitQuery(*parts_.query);
}

bool URL::isFileURL() const {
  if (!parts_.scheme || parts_.scheme->size() != 4) return false;
  // The scheme is kept as written, so a lower-case copy is compared; "FILE:" counts too.
  std::string s = *parts_.scheme;
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s == "file";
}

// Looks at the raw path because path() has dropped the trailing slash.
bool URL::hasDirectoryPath() const { return !parts_.path.empty() && parts_.path.back() == '/'; }

// A leading "/" is a component of its own and empty segments are skipped: "/a//b/" gives "/", "a",
// "b". Each piece is decoded after the split, so "a%2Fb" is the single component "a/b".
std::vector<std::string> URL::pathComponents() const {
  std::vector<std::string> out;
  const std::string& p = parts_.path;
  if (p.empty()) return out;
  if (p[0] == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t slash = p.find('/', i);
    if (slash == std::string::npos) slash = p.size();
    if (slash > i) out.push_back(decodeOrRaw(p.substr(i, slash - i)));
    i = slash + 1;
  }
  return out;
}

std::string URL::lastPathComponent() const {
  auto parts = pathComponents();
  return parts.empty() ? std::string() : parts.back();
}

std::string URL::pathExtension() const {
  std::string last = lastPathComponent();
  auto dot = last.rfind('.');
  // A dot that starts or ends the name makes no extension: ".profile" and "a." give "", while
  // "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
  return last.substr(dot + 1);
}

// Works on the resolved parts and keeps query and fragment; the result has no base. The component
// is taken as unescaped text, so "%" becomes "%25", but a "/" inside it still separates segments.
URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
  Parts t = parts_;
  if (t.path.empty() || t.path.back() != '/') t.path += '/';
  std::string_view c = component;
  while (!c.empty() && c.front() == '/') c.remove_prefix(1);
  t.path += percentEncode(c, URLCharacterSet::Path);
  if (isDirectory && (t.path.empty() || t.path.back() != '/')) t.path += '/';
  return *parse(t.compose());
}

// The slash before the removed component stays: "/a/b" and "/a/b/" both give "/a/", and "a" gives
// an empty path. Query and fragment are kept.
URL URL::deletingLastPathComponent() const {
  Parts t = parts_;
  std::string p = t.path;
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  t.path = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  return *parse(t.compose());
}

// Compares the texts as given and then the chain of bases. Two URLs with the same absolute text
// differ when only one was resolved against a base.
bool operator==(const URL& a, const URL& b) {
  if (a.relative_ != b.relative_) return false;
  if (bool(a.base_) != bool(b.base_)) return false;
  return !a.base_ || *a.base_ == *b.base_;
}

// ---- URLComponents ----------------------------------------------------------

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
  auto parts = URL::split(text);
  if (!parts) return std::nullopt;
  URLComponents c;
  // An absent component counts as success and leaves out unset; only a failed decode returns
  // false. So "%FF" in a component makes the whole parse fail, where the URL accessors would
  // return it raw.
  auto decode = [](const std::optional<std::string>& raw, std::optional<std::string>& out) {
    if (!raw) return true;
    out = percentDecode(*raw);
    return out.has_value();
  };
  c.scheme = parts->scheme;
  if (!decode(parts->user, c.user) || !decode(parts->password, c.password)) return std::nullopt;
  if (parts->host) {
    const std::string& h = *parts->host;
    if (h.size() >= 2 && h.front() == '[') {
      c.host = h.substr(1, h.size() - 2);
    } else if (!decode(parts->host, c.host)) {
      return std::nullopt;
    }
  }
  c.port = parts->port;
  auto path = percentDecode(parts->path);
  if (!path) return std::nullopt;
  c.path = *path;
  // Stays encoded, because decoding would make an escaped "&" look like a separator.
  c.percentEncodedQuery = parts->query;
  if (!decode(parts->fragment, c.fragment)) return std::nullopt;
  return c;
}

URLComponents::URLComponents(const URL& url) {
  // When the text does not decode, the object keeps its default, empty fields.
  if (auto c = parse(url.absoluteString())) *this = *c;
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
  if (!percentEncodedQuery) return std::nullopt;
  return splitQuery(*percentEncodedQuery);
}

// An item without a value is written "a" and one with an empty value "a=". An empty list leaves an
// empty query, not an absent one.
void URLComponents::setQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
  if (!items) {
    percentEncodedQuery.reset();
    return;
  }
  std::string q;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const auto& item = (*items)[i];
    if (i) q += '&';
    q += percentEncode(item.name, URLCharacterSet::QueryItem);
    if (item.value) {
      q += '=';
      q += percentEncode(*item.value, URLCharacterSet::QueryItem);
    }
  }
  percentEncodedQuery = q;
}

std::optional<std::string> URLComponents::string() const {
  std::string s;
  if (scheme) {
    auto parts = URL::split(*scheme + ":");
    // A scheme is valid when split reads the same one back. "1a" gives none and "a:b" gives "a",
    // so both are refused.
    if (!parts || parts->scheme != scheme) return std::nullopt;
    s += *scheme + ":";
  }
  const bool authority = user || password || host || port;
  if (authority) {
    s += "//";
    if (user) s += percentEncode(*user, URLCharacterSet::User);
    if (password) {
      s += ':';
      s += percentEncode(*password, URLCharacterSet::Password);
    }
    if (user || password) s += "@";
    if (host) s += composeHost(*host);
    if (port) {
      s += ':';
      s += std::to_string(*port);
    }
    // Without the slash the path would run into the host: "h" and "x" would read back as the host
    // "hx".
    if (!path.empty() && path[0] != '/') return std::nullopt;
  } else if (path.rfind("//", 0) == 0) {
    return std::nullopt;
  }
  s += composePath(path, !scheme && !authority);
  if (percentEncodedQuery) s += "?" + *percentEncodedQuery;
  if (fragment) {
    s += '#';
    s += percentEncode(*fragment, URLCharacterSet::Fragment);
  }
  // The query and port were added unchecked, so a space in the query or a port of -1 or 70000 is
  // caught here.
  if (!URL::split(s)) return std::nullopt;  // a query or port a URL cannot hold
  return s;
}

std::optional<URL> URLComponents::url() const {
  auto s = string();
  if (!s) return std::nullopt;
  return URL::parse(*s);
}

}  // namespace pf
