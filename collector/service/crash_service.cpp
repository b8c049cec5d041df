#include "service/crash_service.h"

#include "store/open_store.h"

namespace qora::collector {

CrashService::CrashService(const CrashServiceSettings& settings)
    : dumps_(settings.dumpDir),
      writer_(OpenSession(settings.databaseUrl, SessionRole::Writer), dumps_),
      reader_([url = settings.databaseUrl] { return OpenSession(url, SessionRole::Reader); }, dumps_) {}

CrashService::~CrashService() = default;

CrashWriter::Stored CrashService::Store(const CrashReceipt& receipt) { return writer_.Store(receipt); }

}  // namespace qora::collector
