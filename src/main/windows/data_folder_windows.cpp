#include <windows.h>

#include <knownfolders.h>

#include <system_error>

#include "main/data_folder.h"
#include "platform/windows/known_folders.h"

namespace hl {

// The roaming application-data folder joined with "harrowlyne"; without it ".harrowlyne" in the
// working folder, made absolute so that a later change of the working folder cannot move the state.
std::filesystem::path data_folder() {
  if (auto roaming = known_folder(FOLDERID_RoamingAppData)) return *roaming / kDataFolderName;
  std::error_code ec;
  std::filesystem::path work = std::filesystem::current_path(ec);
  if (ec) work = L"C:\\";
  return work / kFallbackDataFolderName;
}

}  // namespace hl
