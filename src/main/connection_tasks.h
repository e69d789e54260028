#pragma once
// The running system's long-lived connection tasks, as the window application and the command-line
// driver both start them.

#include "main/app_main.h"

namespace hl {

// The flows on the process's runtime, the schedule loop and the connection monitor.
ConnectionTasks system_connection_tasks();

}  // namespace hl
