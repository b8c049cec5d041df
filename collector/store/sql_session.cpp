#include "store/sql_session.h"

#include <charconv>

namespace qora::collector {

int64_t SqlResult::Int(size_t row, size_t column) const {
  const Cell& cell = rows_[row][column];
  if (cell.null) return 0;
  if (cell.isInt) return cell.number;
  int64_t value = 0;
  std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(), value);
  return value;
}

std::string SqlResult::Text(size_t row, size_t column) const {
  const Cell& cell = rows_[row][column];
  if (cell.null) return {};
  return cell.isInt ? std::to_string(cell.number) : cell.text;
}

}  // namespace qora::collector
