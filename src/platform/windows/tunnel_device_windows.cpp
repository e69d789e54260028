#include <windows.h>

#include <cfgmgr32.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/windows/win32.h"
#include "platform/engine_lookup.h"
#include "platform/network_interfaces.h"
#include "platform/tunnel_device.h"
#include "platform/windows/engine_paths.h"

namespace hl {
namespace {

// The three operations of the Wintun library, as its documentation declares them; the adapter
// handle is opaque.
using AdapterHandle = void*;
using CreateAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name, LPCWSTR tunnel_type,
                                               const GUID* requested_guid);
using OpenAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = void(WINAPI*)(AdapterHandle adapter);

constexpr const wchar_t* kAdapterName = L"Harrowlyne";
constexpr const wchar_t* kNetworkClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

struct WintunLibrary {
  CreateAdapterFn create = nullptr;
  OpenAdapterFn open = nullptr;
  CloseAdapterFn close = nullptr;
};

// Once loaded with its operations resolved, the library stays loaded for the rest of the process.
std::mutex g_library_lock;
std::optional<WintunLibrary> g_library;

// The adapter held open until the process ends.
std::mutex g_slot_lock;
CloseAdapterFn g_slot_close = nullptr;
AdapterHandle g_slot_adapter = nullptr;

template <typename Fn>
Fn resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

Result<WintunLibrary> load_wintun() {
  std::lock_guard lock(g_library_lock);
  if (g_library) return *g_library;
  std::optional<std::filesystem::path> engine = find_installed_engine();
  if (!engine) engine = find_shipped_engine_with_driver();
  const auto file = wintun_library(engine ? std::optional(engine->parent_path()) : std::nullopt);
  if (!file) {
    return AppError::command(
        "wintun.dll was not found next to the OpenVPN engine or in the system directory.");
  }
  // The full path, and only system folders for the library's own dependencies.
  const HMODULE module = ::LoadLibraryExW(
      file->c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return AppError::command("could not load " + win32::utf8(file->wstring()) + " (error " +
                             std::to_string(::GetLastError()) + ")");
  }
  WintunLibrary library{resolve<CreateAdapterFn>(module, "WintunCreateAdapter"),
                        resolve<OpenAdapterFn>(module, "WintunOpenAdapter"),
                        resolve<CloseAdapterFn>(module, "WintunCloseAdapter")};
  if (!library.create || !library.open || !library.close) {
    ::FreeLibrary(module);
    return AppError::tools_missing();
  }
  g_library = library;
  return library;
}

// Uninstalls the device nodes of leftover adapters whose connection is named like ours (ASCII case
// ignored). True when at least one was uninstalled.
bool remove_stale_adapters() {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNetworkClassKey, 0, KEY_READ, &raw) != ERROR_SUCCESS) {
    return false;
  }
  bool removed = false;
  for (DWORD index = 0;; ++index) {
    wchar_t name[128];
    DWORD length = 128;
    if (::RegEnumKeyExW(raw, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    if (name[0] != L'{') continue;
    const std::wstring connection = std::wstring(name, length) + L"\\Connection";
    wchar_t display[256];
    DWORD size = sizeof display;
    if (::RegGetValueW(raw, connection.c_str(), L"Name", RRF_RT_REG_SZ, nullptr, display, &size) !=
            ERROR_SUCCESS ||
        !equals_ignoring_ascii_case(win32::utf8(display), win32::utf8(kAdapterName))) {
      continue;
    }
    std::wstring instance = L"SWD\\WINTUN\\" + std::wstring(name, length);
    DEVINST node = 0;
    if (::CM_Locate_DevNodeW(&node, instance.data(), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS &&
        ::CM_Uninstall_DevNode(node, 0) == CR_SUCCESS) {
      removed = true;
    }
  }
  ::RegCloseKey(raw);
  return removed;
}

void hold_adapter(CloseAdapterFn close, AdapterHandle adapter) {
  std::lock_guard lock(g_slot_lock);
  if (g_slot_adapter != nullptr) g_slot_close(g_slot_adapter);
  g_slot_close = close;
  g_slot_adapter = adapter;
}

}  // namespace

Status ensure_tunnel_adapter() {
  if (tunnel_adapter_held()) return {};
  HL_TRY(const WintunLibrary library, load_wintun());
  AdapterHandle adapter = library.create(kAdapterName, kAdapterName, nullptr);
  if (adapter == nullptr) adapter = library.open(kAdapterName);
  if (adapter == nullptr && remove_stale_adapters()) {
    adapter = library.create(kAdapterName, kAdapterName, nullptr);
  }
  if (adapter == nullptr) {
    return AppError::command("could not create the Harrowlyne tunnel adapter (error " +
                             std::to_string(::GetLastError()) +
                             "). Check that the Harrowlyne engine is installed and try again.");
  }
  hold_adapter(library.close, adapter);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (network_interface_exists(kTunnelInterfaceName)) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return AppError::command("the Harrowlyne adapter did not appear. Try connecting again.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool tunnel_adapter_held() {
  std::lock_guard lock(g_slot_lock);
  return g_slot_adapter != nullptr;
}

// Not told apart here yet: an engine that cannot open the adapter says so in its log.
bool tunnel_device_in_use() {
  return false;
}

// Not told apart here yet; nothing relies on it on Windows.
bool tunnel_device_up_in(std::uint32_t) {
  return false;
}

// A held adapter is not told apart here yet (tunnel_device_in_use).
bool tunnel_device_held_for_long() {
  return tunnel_device_in_use();
}

// Not done here yet: what a killed engine leaves on the adapter is for the Windows backend to
// handle.
void take_idle_tunnel_down() {}

}  // namespace hl
