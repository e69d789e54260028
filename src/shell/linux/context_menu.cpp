/*
 * Filters a web view's context menu down to its editing actions, plus the inspector entry when
 * asked, and reports whether any entry remains.
 */
#include "shell/linux/context_menu.h"

#include <vector>

namespace hl {
namespace {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool keep_editing_entries(WebKitContextMenu* menu, bool keep_inspector) {
  // Entries are collected during the walk and removed only afterwards, because removing them while
  // walking would change the list being iterated.
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    const bool kept = is_editing_action(action) ||
                      (keep_inspector && action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
    if (!kept) dropped.push_back(item);
  }
  for (WebKitContextMenuItem* item : dropped)
    webkit_context_menu_remove(menu, item);
  // Example: a menu of Back, Reload and Copy keeps only Copy and gives true; a menu of only Back
  // and Reload gives false.
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace hl
