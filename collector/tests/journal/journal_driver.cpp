// A process the journal tests kill for real.
//   journal_driver append DIR THREADS   appends events until killed; prints "THREAD COUNT" for each
//                                       one once it is durable (cid THREAD, csid COUNT)
//   journal_driver forward DIR URL      forwards what DIR holds into the database until killed, or
//                                       until nothing is left (exit 0)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "journal/forwarder.h"
#include "journal/journal.h"
#include "store/open_store.h"

int main(int argc, char** argv) {
  using namespace qora::collector;
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  Journal journal(JournalOptions{argv[2], uint64_t{1} << 30, 64 * 1024});
  if (mode == "append") {
    std::vector<std::thread> threads;
    for (int t = 0; t < std::atoi(argv[3]); ++t) {
      threads.emplace_back([&journal, t] {
        for (int count = 1;; ++count) {
          const EventRecord event{1765900000000 + count, "10.0.0.1", std::to_string(t), std::to_string(count),
                                  "monitor_ping"};
          if (journal.Append(event) != AppendResult::Durable) std::_Exit(3);
          const std::string line = std::to_string(t) + " " + std::to_string(count) + "\n";
          if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  if (mode == "forward") {
    const std::string url = argv[3];
    ForwarderOptions options;
    options.batchRecords = 50;
    options.quarantinePath = std::string(argv[2]) + "/quarantine.jsonl";
    Forwarder forwarder(journal, [url] { return OpenStoreWriter(url); }, options);
    while (!forwarder.WaitUntilForwarded(std::chrono::seconds(60))) {
    }
    return 0;
  }
  return 2;
}
