#include "support/files.h"

#include <windows.h>
#include <shlobj.h>

namespace qora::test {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, NULL, NULL);
  return out;
}

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), NULL, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], size);
  return out;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadFileBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char block[65536];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, NULL) && got > 0) bytes.append(block, got);
  CloseHandle(file);
  return bytes;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
  CloseHandle(file);
}

void DeleteFileIfPresent(const std::wstring& path) { DeleteFileW(path.c_str()); }

void MakeDirectories(const std::wstring& path) {
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), NULL);
  }
  CreateDirectoryW(path.c_str(), NULL);
}

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

std::wstring ExeDir() {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(NULL, path, MAX_PATH);
  std::wstring full = path;
  return full.substr(0, full.find_last_of(L"\\/"));
}

std::wstring BinPath(const std::wstring& name) { return ExeDir() + L"\\" + name; }

std::wstring AppDataFolder() {
  wchar_t folder[MAX_PATH] = L"";
  SHGetSpecialFolderPathW(NULL, folder, CSIDL_APPDATA, FALSE);
  return folder;
}

std::wstring QoraFolder() { return AppDataFolder() + L"\\QORA"; }
std::wstring AgentLogPath() { return QoraFolder() + L"\\QORAQualityAgent.log"; }
std::wstring SessionFilePath() { return QoraFolder() + L"\\client_session.txt"; }

std::wstring FreshWorkDir(const std::string& name) {
  std::wstring dir = L"C:\\qora-tests\\" + Widen(name);
  RemoveTree(dir);
  MakeDirectories(dir);
  return dir;
}

}  // namespace qora::test
