// The tests' stand-in for the tunnel driver library (installed as wintun.dll beside the stand-in
// engine): it hands out an adapter handle and holds nothing. The adapter the client then looks
// for is the link named "Harrowlyne" in the test run's own network namespace
// (scripts/wine-isolated --link).

#include <windows.h>

namespace {
int g_adapter;
}

extern "C" {

__declspec(dllexport) void* WINAPI
    WintunCreateAdapter(LPCWSTR /*name*/, LPCWSTR /*tunnel_type*/, const GUID* /*requested_guid*/) {
  return &g_adapter;
}

__declspec(dllexport) void* WINAPI WintunOpenAdapter(LPCWSTR /*name*/) {
  return &g_adapter;
}

__declspec(dllexport) void WINAPI WintunCloseAdapter(void* /*adapter*/) {}
}
