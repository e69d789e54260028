#pragma once
// Whether the running process holds administrator rights (Linux: its effective uid is root).

namespace hl {

bool is_elevated();

}  // namespace hl
