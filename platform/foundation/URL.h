#pragma once

// URLs with the OS's semantics: the URL keeps the string it was made from,
// components are read from it, relative references resolve against a base
// as RFC 3986 says, and percent-decoding never turns "+" into a space.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Export.h"

namespace pf {

struct PF_EXPORT URLQueryItem {
  std::string name;
  std::optional<std::string> value;  // absent ("a") differs from empty ("a=")
  friend bool operator==(const URLQueryItem&, const URLQueryItem&) = default;
};

// Characters left as they are by percentEncode, as the OS's URL character
// sets define them. QueryItem is Query without "&", "=" and "+", for the
// names and values of query items.
enum class URLCharacterSet { User, Password, Host, Path, PathSegment, Query, QueryItem, Fragment, Unreserved };

// Every byte outside the set becomes "%XX" (upper-case hex).
PF_EXPORT std::string percentEncode(std::string_view text, URLCharacterSet allowed);
// Decodes "%XX" escapes; "+" stays "+". Nullopt when an escape is malformed
// or the result is not UTF-8.
PF_EXPORT std::optional<std::string> percentDecode(std::string_view text);

class PF_EXPORT URL {
 public:
  // Nullopt when the text is not a valid URL (characters a URL may not hold,
  // a bad escape, a bad port).
  static std::optional<URL> parse(std::string_view text);
  // A reference resolved against base (RFC 3986 section 5).
  static std::optional<URL> parse(std::string_view text, const URL& base);
  // "file://" URL of a path; a relative path is taken from the current
  // directory. A directory URL ends in "/"; without isDirectory the file
  // system is asked (through the host's door, platform/host/FileURL.cpp).
  static URL fileURL(std::string_view path, std::optional<bool> isDirectory = std::nullopt);

  // The resolved text; for a URL made without a base exactly the text given.
  const std::string& absoluteString() const { return absolute_; }
  // The text as given.
  const std::string& relativeString() const { return relative_; }
  const URL* baseURL() const { return base_.get(); }
  URL absoluteURL() const;
  std::string description() const { return absolute_; }

  // Components of the resolved URL. user, password, host and path are
  // percent-decoded; query and fragment are as written.
  std::optional<std::string> scheme() const { return parts_.scheme; }
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;
  std::optional<std::string> host() const;  // without the brackets of an IPv6 address
  std::optional<int> port() const { return parts_.port; }
  // Decoded path without a trailing "/" (except the root "/"); "" for none.
  std::string path() const;
  const std::string& percentEncodedPath() const { return parts_.path; }
  const std::optional<std::string>& query() const { return parts_.query; }
  const std::optional<std::string>& fragment() const { return parts_.fragment; }
  // The query split at "&" and "=" and decoded; nullopt without a query.
  std::optional<std::vector<URLQueryItem>> queryItems() const;

  bool isFileURL() const;
  bool hasDirectoryPath() const;
  std::vector<std::string> pathComponents() const;
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
  URL deletingLastPathComponent() const;

  friend PF_EXPORT bool operator==(const URL& a, const URL& b);

  // Raw components of a URL text (RFC 3986 generic syntax).
  struct Parts {
    std::optional<std::string> scheme;
    bool hasAuthority = false;
    std::optional<std::string> user, password, host;  // as written; host keeps its brackets
    std::optional<int> port;
    std::string portText;  // as written (may be empty after ":")
    bool hasPortText = false;
    std::string path;
    std::optional<std::string> query, fragment;
    std::string authorityText;  // as written, without "//"
    std::string compose() const;
  };
  static std::optional<Parts> split(std::string_view text);

 private:
  URL() = default;
  std::string relative_;
  std::string absolute_;
  std::shared_ptr<const URL> base_;
  Parts parts_;  // of absolute_
};

// Builds a URL from decoded components, percent-encoding each as the OS's
// URL components do; or reads one apart.
struct PF_EXPORT URLComponents {
  std::optional<std::string> scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;
  std::optional<int> port;
  std::string path;
  std::optional<std::string> percentEncodedQuery;
  std::optional<std::string> fragment;

  URLComponents() = default;
  static std::optional<URLComponents> parse(std::string_view text);
  explicit URLComponents(const URL& url);

  // Decoded items of percentEncodedQuery; setting encodes them (names and
  // values have "&", "=", "+" and every character a query may not hold
  // escaped). Setting nullopt removes the query.
  std::optional<std::vector<URLQueryItem>> queryItems() const;
  void setQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

  // The composed text, which parses back to these components; nullopt when
  // they cannot form a URL (a path not starting with "/" after a host, one
  // starting with "//" without a host, a port out of range). A host holding
  // ":" is bracketed when that makes an IP literal and escaped otherwise; a
  // ":" in the first segment of a path without scheme or host is escaped.
  std::optional<std::string> string() const;
  std::optional<URL> url() const;
};

}  // namespace pf
