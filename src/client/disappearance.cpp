#include "client/disappearance.h"

namespace qora {
namespace {

struct Disappearance {
  uint32_t exitCode;
  const char* name;
};

// Searched in this order; the first match wins.
const Disappearance kDisappearances[] = {
    {0, "monitor_disappeared_clean_shutdown"},
    {1, "monitor_disappeared_killed_by_tm"},
    {259, "monitor_disappeared_still_running"},
    {0xB1435, "monitor_disappeared_out_of_memory"},
    {0xC0000409, "monitor_disappeared_stack_buffer_overrun"},
    {0x40010004, "monitor_disappeared_ui_unresponsive"},
    {0x30000001, "monitor_disappeared_ui_unresponsive"},
};

}  // namespace

const char kDisappearedNoProcessHandle[] = "monitor_disappeared_no_process_handle";
const char kDisappeared[] = "monitor_disappeared";

const char* DisappearanceName(uint32_t exitCode) {
  for (const Disappearance& row : kDisappearances) {
    if (row.exitCode == exitCode) {
      return row.name;
    }
  }
  return kDisappeared;
}

}  // namespace qora
