#pragma once

#include <string>

namespace qora::test {

std::string Utf8(const std::wstring& text);
std::wstring Widen(const std::string& utf8);

bool FileExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);  // empty when missing
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
void DeleteFileIfPresent(const std::wstring& path);
void MakeDirectories(const std::wstring& path);
void RemoveTree(const std::wstring& path);

std::wstring ExeDir();                        // the folder of the running test program
std::wstring BinPath(const std::wstring& name);  // a program built next to it
std::wstring AppDataFolder();                 // the user's roaming application-data folder
std::wstring QoraFolder();                    // its "QORA" sub-folder
std::wstring AgentLogPath();
std::wstring SessionFilePath();

// An empty folder for one test, C:\qora-tests\<name>. Its path holds no blank, so it can travel
// through command lines that the agent hands on unquoted.
std::wstring FreshWorkDir(const std::string& name);

}  // namespace qora::test
