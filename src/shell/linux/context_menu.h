#pragma once
// The web view's own context menu (back, reload, inspect and the like) is no part of the
// application: a text field keeps its editing entries, and nothing else is offered.

#include <webkit2/webkit2.h>

namespace hl {

// Drops from `menu` every entry but the editing ones (cut, copy, paste, delete, select all) and,
// with `keep_inspector` (test builds), the inspector's. Whether any entry is left: with none, no
// menu should open.
bool keep_editing_entries(WebKitContextMenu* menu, bool keep_inspector);

}  // namespace hl
