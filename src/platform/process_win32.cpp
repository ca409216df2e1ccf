#include "platform/process.h"
#include "platform/process_native.h"
#include "platform/process_server.h"
#include "platform/signals.h"
#include "platform/win32_support.h"

#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace notalis {

namespace {

HANDLE inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// PROC_THREAD_ATTRIBUTE_JOB_LIST, which older headers lack.
const DWORD_PTR job_list_attribute = 0x0002000D;

struct owned_handles {
  HANDLE items[3] = {nullptr, nullptr, nullptr};
  ~owned_handles() {
    for (HANDLE h : items)
      if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// A token of this process's user with every privilege but the bare one
// dropped, at low integrity: a program started with it may write only
// where a low mark lets it. Null where the system gives none.
HANDLE restricted_token() {
  HANDLE own = nullptr, restricted = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(),
                        TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &own))
    return nullptr;
  BOOL made = CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &restricted);
  CloseHandle(own);
  if (!made) return nullptr;
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
  PSID low = nullptr;
  bool lowered = AllocateAndInitializeSid(&authority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low);
  if (lowered) {
    TOKEN_MANDATORY_LABEL level = {};
    level.Label.Attributes = SE_GROUP_INTEGRITY;
    level.Label.Sid = low;
    lowered = SetTokenInformation(restricted, TokenIntegrityLevel, &level,
                                  static_cast<DWORD>(sizeof level + GetLengthSid(low)));
    FreeSid(low);
  }
  if (!lowered) {
    CloseHandle(restricted);
    return nullptr;
  }
  return restricted;
}

// Marks `folder` (not what it holds already: the mark is set on the
// folder alone) so that a program at low integrity may write in it, and
// in what it makes there.
bool mark_for_low_integrity(const std::string& folder) {
  PSECURITY_DESCRIPTOR mark = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;OICI;NW;;;LW)", SDDL_REVISION_1, &mark, nullptr))
    return false;
  HANDLE handle = CreateFileW(system_path(folder).c_str(), READ_CONTROL | WRITE_OWNER,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool marked = handle != INVALID_HANDLE_VALUE && SetKernelObjectSecurity(handle, LABEL_SECURITY_INFORMATION, mark);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  LocalFree(mark);
  return marked;
}

// This process's environment with TMP and TEMP naming `folder`, as a
// block of wide strings for CreateProcess.
std::wstring environment_with_temp(const std::string& folder) {
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring text(entry);
      std::wstring name = text.substr(0, text.find(L'=', 1));
      if (_wcsicmp(name.c_str(), L"TMP") == 0 || _wcsicmp(name.c_str(), L"TEMP") == 0) continue;
      block += text;
      block += L'\0';
    }
    FreeEnvironmentStringsW(own);
  }
  std::wstring where = widen(folder);
  for (const wchar_t* name : {L"TMP=", L"TEMP="}) {
    block += name + where;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

const confinement& program_confinement() {
  static const confinement c = [] {
    HANDLE token = restricted_token();
    if (token == nullptr) return confinement{false, "not by the system: it gives no restricted token"};
    CloseHandle(token);
    return confinement{true, "by a restricted token at low integrity"};
  }();
  return c;
}

const char path_list_separator = ';';

namespace native {

bool is_program_file(const std::string& path) {
  std::optional<file_info> info = stat_path(path);
  return info && info->regular;
}

std::string path_entry_folder(std::string entry) {
  if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
  return is_absolute_path(entry) ? entry : std::string();
}

}  // namespace native

std::string running_program_folder() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  std::string own = narrow(path);
  std::size_t slash = own.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : own.substr(0, slash);
}

int processor_count() {
  DWORD_PTR mine = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) && mine != 0) {
    int count = 0;
    for (; mine != 0; mine &= mine - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max<int>(1, static_cast<int>(info.dwNumberOfProcessors));
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

child_process::child_process(const std::string& program, const std::vector<std::string>& args,
                             const std::string& folder, const std::string& output, const file_handle& errors,
                             int time_limit_seconds, const child_bounds& bounds) {
  std::wstring application = system_path(program);
  std::wstring line;
  append_quoted(line, widen(program));
  for (const std::string& arg : args) append_quoted(line, widen(arg));

  // Only these three handles reach the child, whatever else this process
  // has open (other threads start children too).
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  owned_handles std_handles;
  std_handles.items[0] =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE pipe_read = nullptr;
  if (output.empty()) {
    if (!CreatePipe(&pipe_read, &std_handles.items[1], &inherit, 1 << 16)) std_handles.items[1] = nullptr;
    if (pipe_read != nullptr) SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
  } else {
    std_handles.items[1] = CreateFileW(system_path(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Closed with the child's handles below, unless the child starts.
  output_ = pipe_read;
  std_handles.items[2] = inheritable_copy(handle_of(errors.native()));
  for (HANDLE h : std_handles.items)
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
      fail_with();
      outcome_.start_error = errno;
      outcome_.start_reason = error_text(errno);
      if (output_ != nullptr) CloseHandle(output_);
      output_ = nullptr;
      return;
    }

  // A job ends whatever the program itself starts along with it. Where
  // the system can (Windows 10), the program is born in it; elsewhere it
  // starts suspended and is put in it before it runs.
  job_ = CreateJobObjectW(nullptr, nullptr);
  if (job_ != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // The job's handle is this process's alone: the job, and the program
    // with it, ends when this process does. Files it writes are bounded
    // by whoever watches them.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (bounds.cpu_seconds > 0) {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
      limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = bounds.cpu_seconds * 10000000LL;
    }
    bool set = SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // A system that keeps no such time still ends the job with this process.
    if (!set && bounds.cpu_seconds > 0) {
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      set = SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    if (!set) {
      CloseHandle(job_);
      job_ = nullptr;
    }
  }
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 2, 0, &list_size);
  std::vector<char> list_bytes(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  STARTUPINFOEXW start = {};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = std_handles.items[0];
  start.StartupInfo.hStdOutput = std_handles.items[1];
  start.StartupInfo.hStdError = std_handles.items[2];
  bool listed = InitializeProcThreadAttributeList(attributes, 2, 0, &list_size) &&
                UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, std_handles.items,
                                          sizeof std_handles.items, nullptr, nullptr);
  bool born_in_job = listed && job_ != nullptr &&
                     UpdateProcThreadAttribute(attributes, 0, job_list_attribute, &job_, sizeof job_, nullptr, nullptr);
  if (listed) start.lpAttributeList = attributes;

  // Its own process group, so that a Ctrl+C at the console reaches this
  // run, which then ends the child.
  DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                (born_in_job ? 0 : CREATE_SUSPENDED);
  PROCESS_INFORMATION started = {};
  std::wstring cwd = system_path(folder);
  // A program confined to its folder runs with a restricted token at low
  // integrity, which may write only in that folder, marked for it; its
  // temporary files go there too.
  HANDLE token = nullptr;
  std::wstring env;
  if (!bounds.confined_to.empty()) {
    env = environment_with_temp(bounds.confined_to);
    token = restricted_token();
    if (token != nullptr && !mark_for_low_integrity(bounds.confined_to)) {
      CloseHandle(token);
      token = nullptr;
    }
  }
  BOOL ok = FALSE;
  DWORD error = ERROR_SUCCESS;
  // A start the system refuses for a moment (many at once under load, a
  // program file another process still holds) is tried again, four more
  // times over some 300 ms; one that names no program is not.
  for (int attempt = 0; !ok && attempt < 5 && pending_stop_signal() == 0; ++attempt) {
    if (attempt > 0) pause_milliseconds(20 << (attempt - 1));
    void* block = env.empty() ? nullptr : env.data();
    ok = token != nullptr
             ? CreateProcessAsUserW(token, application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, block,
                                    folder.empty() ? nullptr : cwd.c_str(), &start.StartupInfo, &started)
             : CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, block,
                              folder.empty() ? nullptr : cwd.c_str(), &start.StartupInfo, &started);
    error = ok ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT ||
        error == ERROR_DIRECTORY)
      break;
  }
  if (listed) DeleteProcThreadAttributeList(attributes);
  if (token != nullptr) CloseHandle(token);
  if (!ok) {
    fail_with(error);
    outcome_.start_error = errno;
    outcome_.start_reason = error_text(errno);
    if (output_ != nullptr) CloseHandle(output_);
    output_ = nullptr;
    return;
  }
  BOOL in_job = FALSE;
  if (job_ != nullptr && !(IsProcessInJob(started.hProcess, job_, &in_job) && in_job) &&
      !AssignProcessToJobObject(job_, started.hProcess)) {
    CloseHandle(job_);
    job_ = nullptr;
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  deadline_ms_ = monotonic_milliseconds() + time_limit_seconds * 1000LL;
}

child_process::~child_process() {
  if (process_ != nullptr) end_group();
  if (job_ != nullptr) CloseHandle(job_);
  if (output_ != nullptr) CloseHandle(output_);
}

// An anonymous pipe has no wait with a time limit: it is looked at in
// steps of a millisecond.
long long child_process::read_output(char* buffer, std::size_t size, int at_most_ms) {
  if (output_ == nullptr) return 0;
  long long until = monotonic_milliseconds() + at_most_ms;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) return 0;
    if (available > 0) {
      DWORD got = 0;
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, available));
      return ReadFile(output_, buffer, want, &got, nullptr) ? static_cast<long long>(got) : 0;
    }
    if (monotonic_milliseconds() >= until || pending_stop_signal() != 0) return -1;
    Sleep(1);
  }
}

void child_process::end_group() {
  if (job_ != nullptr) {
    TerminateJobObject(job_, 1);
  } else {
    TerminateProcess(process_, 1);
  }
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
  process_ = nullptr;
  outcome_.status = 0x100 | 9;
}

bool child_process::done() {
  if (process_ == nullptr) return true;
  if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
    DWORD code = 1;
    outcome_.status = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : 0x100;
    CloseHandle(process_);
    process_ = nullptr;
    return true;
  }
  return ended_at_time_limit();
}

bool child_process::wait_handle(native_wait& handle) const {
  handle = process_;
  return true;
}

const std::size_t child_process::most_waited_together = MAXIMUM_WAIT_OBJECTS;

void child_process::wait_on_any(const std::vector<native_wait>& handles, long long milliseconds) {
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, static_cast<DWORD>(milliseconds));
}

namespace {

// The job around this process, made at the first use and left open for
// the life of the process: when the process ends, however it ends, the
// job's last handle goes and everything in it is ended. `flags` and a
// `memory` bound (0: none) are added to the limits it has. Nothing when
// the system lets this process into no job of its own (it is in one
// already, on a system without nested jobs).
void add_own_job_limits(DWORD flags, SIZE_T memory) {
  static HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made != nullptr && !AssignProcessToJobObject(made, GetCurrentProcess())) {
      CloseHandle(made);
      made = nullptr;
    }
    return made;
  }();
  static JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  if (job == nullptr) return;
  limits.BasicLimitInformation.LimitFlags |= flags;
  if (memory != 0) limits.ProcessMemoryLimit = memory;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

}  // namespace

void end_started_programs_with_this_process() { add_own_job_limits(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, 0); }

void limit_address_space(std::uint64_t bytes) {
  add_own_job_limits(JOB_OBJECT_LIMIT_PROCESS_MEMORY, static_cast<SIZE_T>(bytes));
}

// Windows reads its time zone once for the process by itself.
void settle_time_zone() {}

std::string null_device() { return "NUL"; }

// No server here: each run is a fresh program.
const bool process_servers_supported = false;

file_handle open_serving_program(const std::string&) { return {}; }
process_server::process_server(const file_handle&, const std::string&, const file_handle&, bool) {}
process_server::~process_server() = default;
bool process_server::ready() { return false; }
bool process_server::start(const std::vector<std::string>&, int) { return false; }
bool process_server::done() { return true; }
void process_server::wait() {}

int serve_children(int (*)(std::vector<std::string>), bool) { return -1; }

}  // namespace notalis
