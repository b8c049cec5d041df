#include "store/store_error.h"

namespace qora::collector {

const char* ErrorClassName(ErrorClass kind) {
  switch (kind) {
    case ErrorClass::Connection: return "connection";
    case ErrorClass::Timeout: return "timeout";
    case ErrorClass::Busy: return "busy";
    case ErrorClass::Resources: return "resources";
    case ErrorClass::Conflict: return "conflict";
    case ErrorClass::Data: return "data";
    case ErrorClass::Schema: return "schema";
    case ErrorClass::Other: return "other";
  }
  return "other";
}

}  // namespace qora::collector
