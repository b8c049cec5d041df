#include "symbolize/symbolizer_answer.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

namespace qora::collector {

namespace {

using Json = nlohmann::json;

// The answer is an object holding an array of objects: anything nested deeper is not an answer, and is
// refused before the parser builds it.
constexpr int kMaxNesting = 4;

bool NestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

std::optional<uint64_t> HexAddress(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  uint64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data() + 2, end, number, 16);
  if (error != std::errc() || last != end) return std::nullopt;
  return number;
}

// llvm-symbolizer says "??" (or nothing) for what it does not know.
std::string Text(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return {};
  std::string text = it->get<std::string>();
  if (text == "??") return {};
  if (text.size() > kMaxAnswerTextBytes) text.resize(kMaxAnswerTextBytes);
  return text;
}

std::optional<uint32_t> Line(const Json& entry) {
  const auto it = entry.find("Line");
  if (it == entry.end() || !it->is_number_unsigned()) return std::nullopt;
  const uint64_t line = it->get<uint64_t>();
  if (line == 0 || line > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(line);
}

}  // namespace

ParsedAnswer ParseSymbolizerAnswer(std::string_view line, uint64_t address) {
  ParsedAnswer parsed;
  if (!NestingWithin(line, kMaxNesting)) return parsed;
  const Json answer = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return parsed;
  const auto said = answer.find("Address");
  if (said == answer.end() || HexAddress(*said) != address) return parsed;
  parsed.aboutAddress = true;
  if (answer.contains("Error")) return parsed;
  const auto symbols = answer.find("Symbol");
  if (symbols == answer.end() || !symbols->is_array() || symbols->empty()) return parsed;

  // Innermost first: each later entry is the function the one before it was inlined into, with the line
  // of that call.
  std::vector<InlinedCall> chain;
  const size_t count = symbols->size();
  for (size_t i = 0; i < count; ++i) {
    // The innermost calls and the real function (the last entry) are what a reader needs of a deep chain.
    if (chain.size() >= kMaxInlinedCalls && i + 1 < count) continue;
    const Json& entry = (*symbols)[i];
    if (!entry.is_object()) return parsed;
    chain.push_back(InlinedCall{Text(entry, "FunctionName"), Text(entry, "FileName"), Line(entry)});
  }
  const InlinedCall& innermost = chain.front();
  if (innermost.function.empty() && innermost.file.empty()) return parsed;
  SymbolizedFrame frame;
  frame.function = innermost.function;
  frame.file = innermost.file;
  frame.line = innermost.file.empty() ? std::nullopt : innermost.line;
  frame.inlinedInto.assign(chain.begin() + 1, chain.end());
  parsed.frame = std::move(frame);
  return parsed;
}

}  // namespace qora::collector
