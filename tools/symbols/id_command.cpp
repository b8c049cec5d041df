#include "commands.h"
#include "symbol_scan.h"

namespace qora::symbols_tool {

int RunId(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  int exitCode = kExitDone;
  for (const std::string& name : files) {
    const Scan scan = ScanPaths({name});
    for (const std::string& problem : scan.problems) {
      err << "qora-symbols: " << problem << "\n";
      exitCode = kExitFailed;
    }
    for (const ScannedFile& file : scan.files) {
      if (file.symbols) {
        out << file.path.string() << ": " << DescribeSymbolFile(*file.symbols) << "\n";
      } else {
        err << "qora-symbols: " << file.path.string() << ": " << file.whyNot << "\n";
        exitCode = kExitFailed;
      }
    }
  }
  return exitCode;
}

}  // namespace qora::symbols_tool
