// qora-manifest: makes and checks the install manifest, checksum.txt, that the agent verifies.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>

#include "commands.h"

namespace {

const char kCreateHelp[] = R"(
Lists every regular file below DIR, recursively, except the manifest itself: one line per file,
its CRC-32 in unsigned decimal, one space, its path relative to DIR with backslashes, and a line
feed; sorted by path. The manifest is written to a temporary file beside it and then renamed over
it, so an earlier manifest is never left half-written.

Symbolic links are followed: a link is listed under its own name with its target's content, as a
copy or an installer of the tree holds it. Folders are walked, never listed; an empty folder adds
nothing.

Refused, with exit code 2, every offending path named and nothing written, when the agent could not
check the tree exactly:
  - a name with a byte outside printable ASCII (the agent opens files through the user's ANSI code
    page, which differs between users);
  - a line that would be longer than 260 bytes;
  - a name ending in a space or a dot, a name with < > : " | ? * or a backslash, a reserved device
    name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, CONIN$, CONOUT$, with or without an extension);
  - names in one folder that differ only in letter case (the manifest's own name included);
  - a symbolic link whose target is missing or that leads back into a folder above it; a named pipe,
    socket or device; a file or folder that cannot be read;
  - a tree without any file (the agent fails every check of an empty manifest).
The install folder's own path adds to each path on the user's machine: keep paths well below 260
characters in all, or Windows cannot open them there.

Exit codes: 0 written, 2 refused or bad usage.)";

const char kVerifyHelp[] = R"(
Checks the install in DIR against its manifest (DIR/checksum.txt, found in any letter case, or
--manifest FILE) and names every entry that fails, not just the first. The manifest is read by the
agent's own rules: a line ends at a line feed, its text at the first carriage return or NUL byte;
more than 260 bytes before a line feed fail the line; an entry is split at its first space; the CRC
counts by its leading digits, modulo 2^32; the first blank line ends the list.

Paths are looked up the way Windows opens them for the agent: backslashes and slashes both separate,
letter case does not count, trailing dots and spaces of the last name are dropped, "." and ".." are
taken as written.

The verdict is the agent's for a copy of DIR on Windows, except where no tool can know it, and then
it fails: a name with a byte outside printable ASCII (each user's code page reads it its own way), a
drive, stream or absolute path, ".." above DIR, a device name, a folder name ending in a space or a
dot, several names in one folder that differ only in letter case, and short (8.3) names, which only
a Windows disk knows. The agent may pass some of these on one machine; verify never passes what the
agent could fail.

Exit codes: 0 the agent would pass the install, 1 it would not (also for a manifest without
entries), 2 bad usage or an unreadable manifest.)";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Makes and checks checksum.txt, the install manifest that the QORA quality agent verifies."};
  app.require_subcommand(1);
  app.footer("Both commands show a progress line (files, bytes, rate) when standard error is a terminal.\n"
             "Run 'qora-manifest COMMAND --help' for each command's rules.");

  qora::manifest::CreateOptions create;
  CLI::App* createCommand = app.add_subcommand("create", "Write the manifest of an install tree");
  createCommand->add_option("DIR", create.directory, "The install tree")->required()->check(CLI::ExistingDirectory);
  createCommand->add_option("--output,-o", create.output, "Where to write the manifest (default DIR/checksum.txt)");
  createCommand->add_flag("--json", create.json, "Report as JSON on standard output");
  createCommand->add_option("--jobs,-j", create.jobs, "Files read at once (default: one per processor)");
  createCommand->footer(kCreateHelp);

  qora::manifest::VerifyOptions verify;
  CLI::App* verifyCommand = app.add_subcommand("verify", "Check an install tree against its manifest");
  verifyCommand->add_option("DIR", verify.directory, "The install tree")->required()->check(CLI::ExistingDirectory);
  verifyCommand->add_option("--manifest,-m", verify.manifest, "The manifest (default DIR/checksum.txt)");
  verifyCommand->add_flag("--json", verify.json, "Report as JSON on standard output");
  verifyCommand->add_option("--jobs,-j", verify.jobs, "Files read at once (default: one per processor)");
  verifyCommand->footer(kVerifyHelp);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return qora::manifest::kExitRefused;
  }
  const bool creating = createCommand->parsed();
  try {
    if (creating) return qora::manifest::RunCreate(create, std::cout, std::cerr);
    return qora::manifest::RunVerify(verify, std::cout, std::cerr);
  } catch (const std::exception& error) {
    // Out of memory, or a file system that fails in a way nothing above expected: no verdict. A pipeline
    // that asked for JSON still gets a document to read.
    if (creating ? create.json : verify.json) {
      const nlohmann::ordered_json report = {{"command", creating ? "create" : "verify"},
                                             {creating ? "result" : "verdict", "error"},
                                             {"error", error.what()}};
      std::cout << report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    }
    std::cerr << "qora-manifest: " << error.what() << "\n";
    return qora::manifest::kExitRefused;
  }
}
