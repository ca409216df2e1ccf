/*
 * Checks the path and error conversions against real Windows calls. Short paths are compared
 * whole, while long ones are checked only for their prefix and first folders. The error test
 * relies on call order, since each fail_with replaces what the thread remembered.
 */
#include "platform/win32_support.h"

#include <gtest/gtest.h>

#include <string>

namespace notalis {
namespace {

TEST(win32_support, paths_at_the_system_boundary) {
  // Grows by 9 characters from 6 to 303, well past the limit of 248 at which system_path adds a
  // prefix.
  std::string deep = "C:\\BBS";
  while (deep.size() < 300) deep += "\\FILEAREA";
  struct {
    std::string path;
    std::wstring wanted;  // empty: only the prefix is checked
  } cases[] = {
      {"C:/BBS/FILES.BBS", L"C:\\BBS\\FILES.BBS"},
      {"uploads\\A.ZIP", L"uploads\\A.ZIP"},
      {"\xc4"
       "BOX.ZIP",
       L"\x2500"
       L"BOX.ZIP"},  // not UTF-8: code page 437
      {"\xe2\x94\x80"
       "BOX.ZIP",
       L"\x2500"
       L"BOX.ZIP"},  // UTF-8
      {deep + "\\FILES.BBS", L""},
      {"\\\\server\\share" + deep.substr(2) + "\\FILES.BBS", L""},
  };
  for (const auto& c : cases) {
    std::wstring got = system_path(c.path);
    if (!c.wanted.empty()) {
      EXPECT_EQ(got, c.wanted) << c.path;
    } else if (c.path.starts_with("\\\\")) {
      EXPECT_TRUE(got.starts_with(L"\\\\?\\UNC\\server\\share\\BBS\\")) << c.path;
    } else {
      EXPECT_TRUE(got.starts_with(L"\\\\?\\C:\\BBS\\FILEAREA\\")) << c.path;
    }
  }
  EXPECT_EQ(narrow(widen("\xe2\x94\x80 \xc3\xa4")), "\xe2\x94\x80 \xc3\xa4");
}

TEST(win32_support, windows_errors_as_errno) {
  EXPECT_FALSE(fail_with(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(windows_error_behind(ENOENT), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // EACCES isn't the errno last set, so no Windows error is behind it.
  EXPECT_EQ(windows_error_behind(EACCES), 0u);
  fail_with(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(errno, EBUSY);
  fail_with(ERROR_DISK_FULL);
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace notalis
