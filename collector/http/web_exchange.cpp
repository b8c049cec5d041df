#include "http/web_exchange.h"

#include <strings.h>

namespace qora::collector {

bool WebRequest::HasParam(std::string_view key) const {
  for (const auto& [name, value] : params) {
    if (name == key) return true;
  }
  return false;
}

std::string WebRequest::Param(std::string_view key) const {
  for (const auto& [name, value] : params) {
    if (name == key) return value;
  }
  return {};
}

std::string WebRequest::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

void WebAnswer::SetContent(std::string content, std::string type) {
  body = std::move(content);
  contentType = std::move(type);
}

void WebAnswer::SetHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }

}  // namespace qora::collector
