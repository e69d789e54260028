// harrowlyne.exe as the system sees it: its resources (icon group, version block, manifest), and
// window mode, which this build cannot open, saying so in a message box before it ends.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/windows/win32.h"
#include "support/windows/test_child.h"

namespace hl {
namespace {

const std::wstring& executable() {
  static const std::wstring path = test::build_program(L"harrowlyne.exe");
  return path;
}

// A resource of the file, in US English, as its bytes; empty when there is none.
std::string resource(HMODULE module, LPCWSTR type, WORD id) {
  const HRSRC found = ::FindResourceExW(module, type, MAKEINTRESOURCEW(id),
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (found == nullptr) return {};
  const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
  return bytes ? std::string(bytes, ::SizeofResource(module, found)) : std::string();
}

std::uint16_t word_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

TEST(ExecutableResources, IconGroupVersionBlockAndManifest) {
  const HMODULE module = ::LoadLibraryExW(
      executable().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << "error " << ::GetLastError();
  // Icon group 32512: seven 32-bit PNG images of 16 to 256 pixels (256 written as 0), numbered 1
  // to 7 in that order. A group entry: width, height, colours, reserved, planes, bits, size,
  // number.
  const std::string group = resource(module, RT_GROUP_ICON, 32512);
  ASSERT_EQ(group.size(), 6u + 7 * 14);
  EXPECT_EQ(word_at(group, 2), 1);  // icons
  EXPECT_EQ(word_at(group, 4), 7);
  const int sizes[] = {16, 24, 32, 48, 64, 128, 0};
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t entry = 6 + 14 * i;
    EXPECT_EQ(static_cast<unsigned char>(group[entry]), sizes[i]) << i;
    EXPECT_EQ(static_cast<unsigned char>(group[entry + 1]), sizes[i]) << i;
    EXPECT_EQ(word_at(group, entry + 4), 1) << i;   // planes
    EXPECT_EQ(word_at(group, entry + 6), 32) << i;  // bits per pixel
    EXPECT_EQ(word_at(group, entry + 12), i + 1) << i;
    EXPECT_TRUE(resource(module, RT_ICON, static_cast<WORD>(i + 1)).starts_with("\x89PNG")) << i;
  }
  // The manifest: the Common Controls 6.0 dependency, no execution level.
  const std::string manifest = resource(module, RT_MANIFEST, 1);
  EXPECT_NE(manifest.find("\"Microsoft.Windows.Common-Controls\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos) << manifest;
  ::FreeLibrary(module);

  // The version block, read as Explorer reads it.
  DWORD ignored = 0;
  std::vector<char> block(::GetFileVersionInfoSizeW(executable().c_str(), &ignored));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(::GetFileVersionInfoW(executable().c_str(), 0, static_cast<DWORD>(block.size()),
                                    block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 2));  // 2.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);              // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 2));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 1u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &size));
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04b0);
  const std::pair<const wchar_t*, const char*> strings[] = {
      {L"CompanyName", "Harrowlyne"}, {L"FileDescription", "Harrowlyne"}, {L"FileVersion", "2.1.0"},
      {L"ProductName", "Harrowlyne"}, {L"ProductVersion", "2.1.0"},
  };
  for (const auto& [name, expected] : strings) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    ASSERT_TRUE(
        ::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &size))
        << win32::utf8(name);
    EXPECT_EQ(win32::utf8(value), expected) << win32::utf8(name);
  }
}

// The first top-level window of the process.
HWND window_of(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != s->pid) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(WindowMode, SaysInAMessageBoxThatThereIsNoWindowShellAndEnds) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
  const win32::Handle reader(read_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  DWORD pid = 0;
  const win32::Handle process = test::start_program(executable(), L"", &pid, write_end);
  ::CloseHandle(write_end);
  ASSERT_TRUE(process.valid());
  struct EndsIt {
    HANDLE process;
    ~EndsIt() { ::TerminateProcess(process, 1); }
  } ends_it{process.get()};

  // The message box waits for the user; once it does (a hang guard only), it is read and answered.
  ASSERT_EQ(::WaitForInputIdle(process.get(), 60'000), 0u) << "no message box came up";
  const HWND box = window_of(pid);
  ASSERT_NE(box, nullptr);
  wchar_t title[64] = {};
  ::GetWindowTextW(box, title, 64);
  EXPECT_EQ(win32::utf8(title), "Harrowlyne");
  wchar_t text[512] = {};
  ::GetDlgItemTextW(box, 0xffff, text, 512);  // the message box's text
  EXPECT_EQ(win32::utf8(text),
            "Harrowlyne cannot open its window: this Windows build has no window shell (it needs "
            "WebView2); only its privileged helper mode runs.");
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);

  std::string output;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0)
    output.append(chunk, got);
  ASSERT_EQ(::WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 101u);
  EXPECT_NE(output.find("no window shell"), std::string::npos) << output;
}

// Any other number of arguments after the helper switch than three is an error, never window mode
// (the elevation prompt runs the program with the switch first).
TEST(WindowMode, TheHelperSwitchWithWrongArgumentsIsAnError) {
  const auto wrong = test::run_program(executable(), L"--privileged-helper - \"\"");
  EXPECT_EQ(wrong.exit_code, 2u);
  EXPECT_TRUE(wrong.output.find("takes exactly three arguments") != std::string::npos)
      << wrong.output;
}

}  // namespace
}  // namespace hl
