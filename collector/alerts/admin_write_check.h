#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qora::collector {

// The headers of a write to the admin listener that decide whether a browser page of another site
// could have sent it. Each is the request's value, or nullopt when the request had none; a request with
// the same header twice should be refused before this check (the values would be ambiguous).
struct WriteRequestHeaders {
  std::optional<std::string_view> origin;
  std::optional<std::string_view> referer;
  std::optional<std::string_view> host;
  std::optional<std::string_view> contentType;
};

// How browsers reach the admin listener.
//   scheme: "http", or "https" when a TLS proxy stands in front of it.
//   listenHost: the address it listens on (--admin-listen's host). On a loopback address it has no
//     password, so there the Host a write names must be a loopback name too: a page of another site
//     whose name an attacker points at 127.0.0.1 (DNS rebinding) is same-origin with itself in the
//     browser, and only the Host it carries gives it away.
struct AdminSite {
  std::string scheme = "http";
  std::string listenHost = "127.0.0.1";
};

enum class WriteRefusal {
  NoOrigin,       // neither Origin nor Referer: nothing shows where the request comes from
  ForeignOrigin,  // the page that sent it is of another site (or its origin is unreadable, or "null")
  BadHost,        // no usable Host, or not a loopback name on a loopback listener
  NotJson,        // Content-Type is not application/json
};

// Admits a write (a POST that changes state) only when it comes from a page of the admin listener
// itself and carries JSON. Answer ForeignOrigin, NoOrigin and BadHost with 403 and NotJson with 415.
//
// Browsers replay cached Basic credentials to the admin listener whatever page makes the request, so
// the password alone does not tell the team's own page from another site's form. The check:
// - The origin is Origin, or without it the scheme, host and port of Referer. Its scheme must be the
//   site's and its host and port must equal the request's Host header (default ports made explicit,
//   letters compared without case). Comparing with Host rather than with the listener's own address
//   keeps working behind a proxy, where the browser's address for the listener is not the one it
//   listens on. It is safe because a page cannot choose either header: browsers set Host from the URL
//   they request and Origin from the page that makes the request, and a script may set neither. So a
//   form of another site posting here carries that site's origin and this listener's Host, which
//   differ. A proxy that rewrites Host makes every write fail; it never lets a foreign one through.
// - Content-Type must be application/json (parameters such as charset allowed). An HTML form can only
//   send url-encoded, multipart or text/plain bodies without a CORS preflight, which the listener never
//   grants, so a form cannot make a request that passes.
// Programs other than browsers (curl, scripts) must send an Origin that matches the Host they use.
std::optional<WriteRefusal> CheckAdminWrite(const WriteRequestHeaders& headers, const AdminSite& site);

std::string_view WriteRefusalText(WriteRefusal refusal);

// Whether a media type value names application/json, with or without parameters.
bool IsJsonContentType(std::string_view value);

}  // namespace qora::collector
