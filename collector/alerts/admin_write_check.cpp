#include "alerts/admin_write_check.h"

#include <algorithm>
#include <cctype>

namespace qora::collector {
namespace {

constexpr size_t kLongestAuthority = 300;

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Letters, digits and the few marks of host names and address literals; nothing that could hide a
// second authority (user info, paths, blanks).
bool HostCharacters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_' || c == ':' ||
           c == '[' || c == ']';
  });
}

struct Authority {
  std::string host;  // lower case; an IPv6 literal keeps its brackets
  std::string port;  // digits, the scheme's default filled in
};

// "host", "host:port", "[v6]" or "[v6]:port" with the default port of `scheme` filled in.
std::optional<Authority> ReadAuthority(std::string_view text, std::string_view scheme) {
  if (text.empty() || text.size() > kLongestAuthority || !HostCharacters(text)) return std::nullopt;
  Authority authority;
  std::string_view port;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    authority.host = Lower(text.substr(0, close + 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (!AllDigits(port)) return std::nullopt;
    }
  } else {
    const size_t colon = text.find(':');
    authority.host = Lower(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      if (!AllDigits(port)) return std::nullopt;
    }
    if (authority.host.find_first_of("[]") != std::string::npos) return std::nullopt;
  }
  if (authority.host.empty()) return std::nullopt;
  if (port.empty()) {
    if (scheme == "http") port = "80";
    else if (scheme == "https") port = "443";
    else return std::nullopt;
  }
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  authority.port = std::string(port);
  return authority;
}

struct SiteOrigin {
  std::string scheme;
  Authority authority;
};

// "scheme://authority", followed by a path, query or fragment only when `withPath` (a Referer).
std::optional<SiteOrigin> ReadOrigin(std::string_view text, bool withPath) {
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  SiteOrigin origin;
  origin.scheme = Lower(text.substr(0, separator));
  std::string_view rest = text.substr(separator + 3);
  const size_t end = rest.find_first_of("/?#");
  if (end != std::string_view::npos) {
    if (!withPath) return std::nullopt;
    rest = rest.substr(0, end);
  }
  std::optional<Authority> authority = ReadAuthority(rest, origin.scheme);
  if (!authority) return std::nullopt;
  origin.authority = std::move(*authority);
  return origin;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal groups.
  if (host.rfind("127.", 0) != 0) return false;
  size_t groups = 1;
  std::string_view rest = std::string_view(host).substr(4);
  for (;;) {
    const size_t dot = rest.find('.');
    const std::string_view group = rest.substr(0, dot);
    if (group.empty() || group.size() > 3 || !AllDigits(group) || std::stoi(std::string(group)) > 255) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return groups == 4;
}

}  // namespace

bool IsJsonContentType(std::string_view value) {
  const std::string_view mediaType = Trim(value.substr(0, value.find(';')));
  return Lower(mediaType) == "application/json";
}

std::optional<WriteRefusal> CheckAdminWrite(const WriteRequestHeaders& headers, const AdminSite& site) {
  const std::string scheme = Lower(site.scheme);
  if (!headers.host) return WriteRefusal::BadHost;
  const std::optional<Authority> host = ReadAuthority(Trim(*headers.host), scheme);
  if (!host) return WriteRefusal::BadHost;
  std::optional<SiteOrigin> origin;
  if (headers.origin) {
    origin = ReadOrigin(Trim(*headers.origin), false);
  } else if (headers.referer) {
    origin = ReadOrigin(Trim(*headers.referer), true);
  } else {
    return WriteRefusal::NoOrigin;
  }
  if (!origin || origin->scheme != scheme || origin->authority.host != host->host ||
      origin->authority.port != host->port) {
    return WriteRefusal::ForeignOrigin;
  }
  if (IsLoopbackHost(Lower(site.listenHost)) && !IsLoopbackHost(host->host)) return WriteRefusal::BadHost;
  if (!headers.contentType || !IsJsonContentType(*headers.contentType)) return WriteRefusal::NotJson;
  return std::nullopt;
}

std::string_view WriteRefusalText(WriteRefusal refusal) {
  switch (refusal) {
    case WriteRefusal::NoOrigin:
      return "a write must carry Origin or Referer";
    case WriteRefusal::ForeignOrigin:
      return "a write must come from a page of this listener";
    case WriteRefusal::BadHost:
      return "a write must name this listener in Host";
    case WriteRefusal::NotJson:
      return "a write must carry Content-Type: application/json";
  }
  return "refused";
}

}  // namespace qora::collector
