// Test support on Windows: temporary folders and programs started with
// CreateProcessW, their environment changed as run_options ask.
#include "platform/win32_support.h"
#include "support/board.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <map>
#include <stdexcept>
#include <vector>

namespace testing_support {

const char path_separator = ';';
const std::string system_path_folders = [] {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return fs::path(std::wstring(folder, n)).string();
}();

namespace {

// Arguments and environment values are UTF-8, as the programs take them.
std::wstring wide(const std::string& text) { return notalis::widen(text); }

// The environment block of this process with `changes` made: a name set,
// or with an empty value removed. Names are compared without case, as
// Windows does.
std::wstring environment_with(const std::map<std::string, std::string>& changes) {
  auto folded = [](std::wstring name) {
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  };
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring entry = p;
    std::size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[folded(entry.substr(0, eq))] = entry;
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      vars.erase(folded(wide(name)));
    } else {
      vars[folded(wide(name))] = wide(name) + L"=" + wide(value);
    }
  }
  std::wstring result;
  for (const auto& [name, entry] : vars) result += entry + L'\0';
  return result + L'\0';
}

}  // namespace

// Each write at the end of the file as it is then; shared as the C
// runtime shares a file it opens, for reading and writing, not deleting.
bool append_to_file(const fs::path& path, const std::string& bytes) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    h = CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) return false;
    if (h == INVALID_HANDLE_VALUE) Sleep(10);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  return CloseHandle(h) && ok;
}

bool running_as_root() { return false; }

bool host_has(const char*) { return false; }

namespace {

// The system's message for a Windows error, as notalis shows it.
std::string system_message(DWORD error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text, n);
  LocalFree(text);
  while (!message.empty() && std::wstring(L"\r\n. ").find(message.back()) != std::wstring::npos) message.pop_back();
  return fs::path(message).string();
}

}  // namespace

std::string missing_file_reason() { return system_message(ERROR_FILE_NOT_FOUND); }

std::string access_denied_reason() { return system_message(ERROR_ACCESS_DENIED); }

// Shared as the C runtime's fopen shares a file: not for deletion.
file_held_open::file_held_open(const fs::path& path, bool appending)
    : handle_(reinterpret_cast<std::intptr_t>(
          CreateFileW(path.wstring().c_str(), appending ? FILE_APPEND_DATA : GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | (appending ? FILE_SHARE_DELETE : 0), nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr))) {}

bool file_held_open::append(const std::string& bytes) {
  DWORD written = 0;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  return h != INVALID_HANDLE_VALUE && WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

file_held_open::~file_held_open() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

bool make_symlink(const fs::path& target, const fs::path& link) {
  DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), flags)) return false;
  // wine makes links that files cannot be opened through.
  std::error_code error;
  static_cast<void>(fs::status(link, error));
  if (!fs::exists(target) || !error) return true;
  fs::remove(link, error);
  return false;
}

temp_folder::temp_folder() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / ("notalis-test." + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(GetTickCount64() % 100000) + "-" + std::to_string(attempt));
    if (CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

started_program::started_program(const std::vector<std::string>& argv, const run_options& options) {
  // ctest waits on the test's standard handles until every holder has
  // closed them: none of the programs a test starts may hold them, even
  // where a list of handles to inherit is not honoured (wine).
  static const bool kept_to_the_test = [] {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
      SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    return true;
  }();
  static_cast<void>(kept_to_the_test);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW((capture_.path() / "out").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileW((capture_.path() / "err").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  HANDLE none =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE handles[3] = {none, out, err};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_bytes(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                 nullptr))
    throw std::runtime_error("cannot list the handles to inherit");
  STARTUPINFOEXW start_ex = {};
  STARTUPINFOW& start = start_ex.StartupInfo;
  start.cb = sizeof start_ex;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = none;
  start.hStdOutput = out;
  start.hStdError = err;
  start_ex.lpAttributeList = attributes;
  std::wstring line;
  for (const std::string& arg : argv) {
    notalis::append_quoted(line, wide(arg));
    command_ += (command_.empty() ? "" : " ") + arg;
  }
  std::wstring env = environment_with(options.env);
  std::wstring cwd = options.cwd.wstring();
  PROCESS_INFORMATION started = {};
  // Under load wine now and then fails a start with ERROR_INTERNAL_ERROR
  // (seen once in some hundreds of starts with every processor busy),
  // and Windows refuses one while a scanner holds a program just copied;
  // notalis tries its own starts of the extractor again for the same
  // reasons. Any other failure is the test's to see.
  BOOL ok = FALSE;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; !ok && attempt < 5; ++attempt) {
    if (attempt > 0) Sleep(50);
    ok = CreateProcessW(wide(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &start, &started);
    error = ok ? ERROR_SUCCESS : GetLastError();
    if (error != ERROR_INTERNAL_ERROR && error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
  }
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(none);
  if (!ok) throw std::runtime_error("cannot start " + argv[0] + ": " + system_message(error));
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  pid_ = static_cast<pid_t>(started.dwProcessId);
}

void started_program::kill_hard() { TerminateProcess(process_, 1); }

bool started_program::ended_within(int seconds) {
  if (WaitForSingleObject(process_, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  status_ = static_cast<int>(code);
  ended_ = true;
  return true;
}

bool process_ends(pid_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  bool ended = WaitForSingleObject(process, 1000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace testing_support
