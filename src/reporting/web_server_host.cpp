#include "reporting/web_server_host.h"

namespace qora {

const char kWebServerHost[] = QORA_WEB_SERVER_HOST;

}  // namespace qora
