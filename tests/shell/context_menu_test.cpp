// The web view's context menu cut down to the editing entries: the menus WebKit offers over a
// page, a text field, a selection, a link, an image and a misspelt word.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/linux/context_menu.h"

namespace hl {
namespace {

using Actions = std::vector<WebKitContextMenuAction>;

// A menu holding an entry for each of `actions` (a separator for NO_ACTION), as WebKit builds it.
WebKitContextMenu* menu_of(const Actions& actions) {
  // The caller owns the returned menu and must unref it.
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction action : actions)
    webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  return menu;
}

// Reads each item's stock action in order. A separator reads as NO_ACTION, so any separator left
// behind shows up in the comparisons.
Actions actions_of(WebKitContextMenu* menu) {
  Actions actions;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next)
    actions.push_back(webkit_context_menu_item_get_stock_action(
        static_cast<WebKitContextMenuItem*>(entry->data)));
  return actions;
}

// This value is also what actions_of reports for a separator.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
constexpr auto kInspect = WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
// The five editing actions in the order a text field offers them. The separators between them are
// not kept.
const Actions kEditing = {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                          WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
                          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};

// `offered` is the menu WebKit would build; `kept` is what must remain once keep_editing_entries
// is done.
struct Case {
  std::string where;
  Actions offered;
  Actions kept;  // without the inspector's entry
};

// Menus without editing entries, such as the page, link and image menus, expect nothing kept.
// Spelling, emoji and input-method entries are dropped along with navigation.
const Case kCases[] = {
    {"the page",
     {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, kInspect},
     {}},
    {"a text field",
     {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE, kSeparator,
      kInspect},
     kEditing},
    {"a selection",
     {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kInspect},
     {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
    {"a link",
     {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator, kInspect},
     {}},
    {"an image",
     {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, kSeparator, kInspect},
     {}},
    {"a misspelt word in a text field",
     {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
     {WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
};

// keep_editing_entries edits the menu in place and returns whether anything is left. False means
// the menu should not open.
TEST(ContextMenu, OnlyTheEditingEntriesAreLeftAndAnEmptyMenuDoesNotOpen) {
  for (const Case& c : kCases) {
    WebKitContextMenu* menu = menu_of(c.offered);
    EXPECT_EQ(keep_editing_entries(menu, false), !c.kept.empty()) << c.where;
    EXPECT_EQ(actions_of(menu), c.kept) << c.where;
    g_object_unref(menu);
  }
}

// When the second argument is true, the inspector entry survives after the kept entries. The
// misspelt-word menu offers none, so its expectation is unchanged.
TEST(ContextMenu, TestBuildsKeepTheInspectorBesideTheEditingEntries) {
  for (const Case& c : kCases) {
    WebKitContextMenu* menu = menu_of(c.offered);
    Actions kept = c.kept;
    for (WebKitContextMenuAction action : c.offered)
      if (action == kInspect) kept.push_back(kInspect);
    // The page, link and image menus now return true, because the inspector is left.
    EXPECT_EQ(keep_editing_entries(menu, true), !kept.empty()) << c.where;
    EXPECT_EQ(actions_of(menu), kept) << c.where;
    g_object_unref(menu);
  }
}

// A menu item of the page's own (a custom action) is no editing entry either.
TEST(ContextMenu, CustomEntriesAreDropped) {
  // The menu and the action each hold their own reference, so both are unreffed at the end.
  WebKitContextMenu* menu = webkit_context_menu_new();
  GSimpleAction* action = g_simple_action_new("custom", nullptr);
  webkit_context_menu_append(
      menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), "Custom", nullptr));
  webkit_context_menu_append(
      menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_COPY));
  EXPECT_TRUE(keep_editing_entries(menu, true));
  EXPECT_EQ(actions_of(menu), Actions{WEBKIT_CONTEXT_MENU_ACTION_COPY});
  g_object_unref(menu);
  g_object_unref(action);
}

}  // namespace
}  // namespace hl
