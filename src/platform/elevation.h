#pragma once
// Whether the running process holds administrator rights (Linux: its effective uid is root), and
// whether it can be given them to start the privileged helper.

namespace hl {

bool is_elevated();

// True when the helper can be started with administrator rights: this process holds them, or the
// system's elevation prompt is there to ask (Linux: pkexec on the search path, polkit's authority
// on the system bus and an action for pkexec to ask it about; Windows: always).
bool elevation_available();

}  // namespace hl
