// qora-symbols: puts a release's binaries and their debug files in the collector's symbol store.
#include <CLI/CLI.hpp>
#include <curl/curl.h>

#include <iostream>

#include "commands.h"

namespace {

const char kUploadHelp[] = R"(
Each PATH is a file or a folder (searched at any depth). Every PE image found (exe, dll) goes to
the store under its code id, with the debug files that belong to it:
  - the PDB its CodeView record names, found beside the image or among the PATHs, under the record's
    debug id (its own GUID and age are checked to match first);
  - the DWARF file its debug link names (objcopy --only-keep-debug and --add-gnu-debuglink), found the
    same way or, under another name, by the image's build id, under the link's name and the image's
    code id (its CRC-32 is checked against the link's first, and its build id against the image's);
  - for an image with a build id (-Wl,--build-id) and no debug link, the DWARF file of that build id,
    among the PATHs or in .build-id/xx/rest.debug beside the image, under "<image name>.debug" and the
    build id.
A PDB given without its image goes under its own debug id. Files in folders that are none of these
are passed over.

Each file is first asked for with HEAD URL/symbols/<name>/<id>/<name>; only those the store lacks
(404) are sent, with PUT, streamed from disk. With --password-file, every request carries HTTP Basic
authorization for the user "admin" with the file's first line as the password.

Exit codes: 0 every file is in the store, 1 some file is not (each named, with why), 2 bad usage.)";

const char kIdHelp[] = R"(
Prints, for each FILE, its kind (pe-image, pdb, dwarf-debug-file) and the ids it carries: a PE
image's code id, a CodeView record's debug id and PDB name, a debug link's file name and CRC-32, a
PDB's debug id, a DWARF debug file's time stamp.

Exit codes: 0 every file is a symbol file, 1 some file is not, 2 bad usage.)";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Puts a release's binaries and debug files in the QORA collector's symbol store."};
  app.require_subcommand(1);
  app.footer("Run 'qora-symbols COMMAND --help' for each command's rules.");

  qora::symbols_tool::UploadOptions upload;
  std::string passwordFile;
  CLI::App* uploadCommand = app.add_subcommand("upload", "Upload the symbol files the store lacks");
  uploadCommand->add_option("--collector", upload.collector, "The collector's admin listener (http://HOST:8081)")
      ->required();
  uploadCommand->add_option("--password-file", passwordFile, "A file whose first line is the admin password")
      ->check(CLI::ExistingFile);
  uploadCommand->add_option("PATH", upload.paths, "Files and folders to upload from")->required();
  uploadCommand->footer(kUploadHelp);

  std::vector<std::string> idFiles;
  CLI::App* idCommand = app.add_subcommand("id", "Print the kind and ids of symbol files");
  idCommand->add_option("FILE", idFiles, "Files to read")->required();
  idCommand->footer(kIdHelp);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return qora::symbols_tool::kExitUsage;
  }
  if (!passwordFile.empty()) upload.passwordFile = passwordFile;
  try {
    if (idCommand->parsed()) return qora::symbols_tool::RunId(idFiles, std::cout, std::cerr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int exitCode = qora::symbols_tool::RunUpload(upload, std::cout, std::cerr);
    curl_global_cleanup();
    return exitCode;
  } catch (const std::exception& error) {
    std::cerr << "qora-symbols: " << error.what() << "\n";
    return qora::symbols_tool::kExitFailed;
  }
}
