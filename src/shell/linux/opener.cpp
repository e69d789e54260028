/*
 * Opens URLs with the desktop's default handler and shows files in the file manager,
 * asynchronously on the GLib main loop. Each pending operation is put on the heap and released to
 * its completion callback, which takes ownership back and calls the done callback. Revealing turns
 * paths into file URIs and asks the FileManager1 ShowItems method over the session bus when one is
 * announced. When no bus is announced, or that call fails, it opens each distinct parent folder in
 * turn with the default handler.
 */
#include "shell/linux/opener.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

namespace hl {
namespace {

std::string take_message(GError* error) {
  // Takes ownership of the error and frees it; a null error gives a fixed text, so a failure
  // always carries a message.
  std::string text = error ? error->message : "unknown failure";
  g_clear_error(&error);
  return text;
}

void launch_default(const std::string& uri, OpenerDone done) {
  // The callback travels as raw user data; the completion callback wraps it in a unique_ptr again,
  // so it is freed after its single call.
  auto* pending = new OpenerDone(std::move(done));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<OpenerDone> finish(static_cast<OpenerDone*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*finish)(std::nullopt);
        } else {
          (*finish)(take_message(error));
        }
      },
      pending);
}

// Opens each folder in turn; the first failure ends the run.
void open_folders(std::shared_ptr<std::vector<std::string>> uris, std::size_t next,
                  OpenerDone done) {
  // Past the last folder every one has opened; an empty list succeeds at once.
  if (next == uris->size()) {
    done(std::nullopt);
    return;
  }
  const std::string uri = (*uris)[next];
  launch_default(uri, [uris, next, done = std::move(done)](std::optional<std::string> failure) {
    if (failure) {
      done(std::move(failure));
    } else {
      // The next folder starts from the previous launch's completion callback, so each opens only
      // after the one before it has succeeded.
      open_folders(uris, next + 1, done);
    }
  });
}

struct Reveal {
  std::vector<std::string> files;    // file URIs
  std::vector<std::string> folders;  // their distinct parent folders as URIs
  OpenerDone done;
};

void fall_back_to_folders(std::unique_ptr<Reveal> reveal) {
  auto folders = std::make_shared<std::vector<std::string>>(std::move(reveal->folders));
  open_folders(std::move(folders), 0, std::move(reveal->done));
}

// A session bus is used only when one is announced: connecting without one would start a bus of
// its own for this process.
bool session_bus_announced() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  const char* runtime = g_get_user_runtime_dir();
  std::error_code ec;
  // A bus socket in the user runtime directory also counts as announced; a filesystem error counts
  // as no socket.
  return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

void show_items(GDBusConnection* bus, std::unique_ptr<Reveal> reveal) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& uri : reveal->files)
    g_variant_builder_add(&uris, "s", uri.c_str());
  constexpr int kTimeoutMs = 5000;
  // ShowItems takes the file URIs and a startup id, sent empty; the call gives up after five
  // seconds.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reveal> pending(static_cast<Reveal*>(data));
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer) {
          // Any reply counts as success; its content is not read.
          g_variant_unref(answer);
          pending->done(std::nullopt);
        } else {
          // Any error, the timeout included, falls back to opening the parent folders.
          g_clear_error(&error);
          fall_back_to_folders(std::move(pending));
        }
      },
      reveal.release());
}

}  // namespace

void open_url_with_default_handler(const std::string& url, OpenerDone done) {
  launch_default(url, std::move(done));
}

// Every file URI and every distinct parent folder are collected before anything starts, so the
// folder fallback needs no further conversion.
void reveal_in_file_manager(const std::vector<std::string>& paths, OpenerDone done) {
  auto reveal = std::make_unique<Reveal>();
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    GError* error = nullptr;
    // A path that cannot become a URI, such as a relative one, fails the whole request before
    // anything is opened.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
      done(take_message(error));
      return;
    }
    reveal->files.emplace_back(uri);
    g_free(uri);
    const std::string parent = std::filesystem::path(path).parent_path().string();
    gchar* folder = g_filename_to_uri(parent.c_str(), nullptr, nullptr);
    if (folder && seen.insert(folder).second) reveal->folders.emplace_back(folder);
    g_free(folder);
  }
  reveal->done = std::move(done);
  // An empty path list reports success without touching the bus.
  if (reveal->files.empty()) {
    reveal->done(std::nullopt);
    return;
  }
  if (!session_bus_announced()) {
    fall_back_to_folders(std::move(reveal));
    return;
  }
  // The Reveal is released into this callback and reclaimed there; if no bus connection is
  // obtained, the folders are opened instead.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reveal> pending(static_cast<Reveal*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
          g_clear_error(&error);
          fall_back_to_folders(std::move(pending));
          return;
        }
        show_items(bus, std::move(pending));
        g_object_unref(bus);
      },
      reveal.release());
}

}  // namespace hl
