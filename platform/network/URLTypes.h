/*
 * Gives header names one case-blind order and gives the loading system's choices and failures
 * fixed numbers. The enumerations are unscoped with 64-bit underlying types, so their values
 * convert implicitly to the plain integers that tasks store, such as a task's state. Failures pass
 * through urlError, which joins a code, a description and, when known, the URL into one Error.
 */
#pragma once

// Values shared by the URL loading system: header dictionaries, the OS's
// enumerations with their numbers, and the URL error domain.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Export.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

namespace pf {

// Header names compare without regard to case, as HTTP says; the first
// spelling set is kept.
struct PF_EXPORT HeaderNameLess {
  // Two names are the same key when neither sorts before the other, so "Content-Type" and
  // "content-type" share one map entry. The is_transparent alias lets find take a string_view
  // without building a std::string.
  bool operator()(std::string_view a, std::string_view b) const noexcept;
  using is_transparent = void;
};
using HTTPHeaderFields = std::map<std::string, std::string, HeaderNameLess>;

// Agrees with HeaderNameLess: true exactly when neither name orders before the other.
PF_EXPORT bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;
// Works on a copy one byte at a time, so the length never changes.
PF_EXPORT std::string lowercased(std::string_view text);

enum URLRequestCachePolicy : std::uint64_t {
  NSURLRequestUseProtocolCachePolicy = 0,
  NSURLRequestReloadIgnoringLocalCacheData = 1,
  NSURLRequestReturnCacheDataElseLoad = 2,
  // Differs from the value above on a cache miss: the load fails instead of going to the network.
  NSURLRequestReturnCacheDataDontLoad = 3,
};

// Zero permits storage, so a zeroed field would allow caching; a task's storagePolicy_ therefore
// starts explicitly at NSURLCacheStorageNotAllowed.
enum URLCacheStoragePolicy : std::uint64_t {
  NSURLCacheStorageAllowed = 0,
  NSURLCacheStorageAllowedInMemoryOnly = 1,
  NSURLCacheStorageNotAllowed = 2,
};

enum URLSessionAuthChallengeDisposition : std::int64_t {
  NSURLSessionAuthChallengeUseCredential = 0,
  NSURLSessionAuthChallengePerformDefaultHandling = 1,
  NSURLSessionAuthChallengeCancelAuthenticationChallenge = 2,
  NSURLSessionAuthChallengeRejectProtectionSpace = 3,
};

// Zero cancels, so a value-initialized disposition stops the load rather than letting it continue.
enum URLSessionResponseDisposition : std::int64_t {
  NSURLSessionResponseCancel = 0,
  NSURLSessionResponseAllow = 1,
  NSURLSessionResponseBecomeDownload = 2,
};

// Zero means running, while a new task is suspended, so state_ needs its explicit initializer.
enum URLSessionTaskState : std::int64_t {
  NSURLSessionTaskStateRunning = 0,
  NSURLSessionTaskStateSuspended = 1,
  NSURLSessionTaskStateCanceling = 2,
  NSURLSessionTaskStateCompleted = 3,
};

enum URLCredentialPersistence : std::uint64_t {
  NSURLCredentialPersistenceNone = 0,
  NSURLCredentialPersistenceForSession = 1,
  NSURLCredentialPersistencePermanent = 2,
};

inline constexpr const char* kNSURLErrorDomain = "NSURLErrorDomain";
// The text differs from the constant's name; lookups in userInfo must use the text. urlError
// stores the same string under this key and the next, and neither when it has no URL.
inline constexpr const char* kNSURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
inline constexpr const char* kNSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";

// The URL error codes this system reports, with the OS's numbers.
enum URLErrorCode : std::int64_t {
  NSURLErrorUnknown = -1,
  // Lies outside the -1000s, as does NSURLErrorCannotWriteToFile at -3003, so a range test on
  // those codes would miss both.
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorHTTPTooManyRedirects = -1007,
  NSURLErrorResourceUnavailable = -1008,
  NSURLErrorBadServerResponse = -1011,
  NSURLErrorUserCancelledAuthentication = -1012,
  NSURLErrorCannotDecodeContentData = -1016,
  NSURLErrorRequestBodyStreamExhausted = -1021,
  NSURLErrorSecureConnectionFailed = -1200,
  NSURLErrorServerCertificateUntrusted = -1202,
  NSURLErrorClientCertificateRejected = -1205,
  NSURLErrorClientCertificateRequired = -1206,
  NSURLErrorCannotWriteToFile = -3003,
};

// An NSURLErrorDomain error for URL with the OS's failing-URL keys.
PF_EXPORT Error urlError(std::int64_t code, const std::optional<URL>& url, std::string description);

// Authentication methods of protection spaces.
inline constexpr const char* kNSURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
// These are C strings, so == between two pointers compares addresses; compare the text instead.
inline constexpr const char* kNSURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr const char* kNSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
inline constexpr const char* kNSURLAuthenticationMethodClientCertificate = "NSURLAuthenticationMethodClientCertificate";
inline constexpr const char* kNSURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";
inline constexpr const char* kNSURLAuthenticationMethodNTLM = "NSURLAuthenticationMethodNTLM";
inline constexpr const char* kNSURLAuthenticationMethodNegotiate = "NSURLAuthenticationMethodNegotiate";

// Protocols of protection spaces.
inline constexpr const char* kNSURLProtectionSpaceHTTP = "http";
inline constexpr const char* kNSURLProtectionSpaceHTTPS = "https";
inline constexpr const char* kNSURLProtectionSpaceFTP = "ftp";

}  // namespace pf
