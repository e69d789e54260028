#include "shell/linux/webkit_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "commands/dispatch.h"
#include "shell/asset_serving.h"
#include "shell/bridge_protocol.h"
#include "shell/linux/context_menu.h"
#include "shell/linux/opener.h"
#include "shell/linux/repaint_log.h"
#include "shell/linux/window_icon.h"
#include "shell/opener_args.h"
#include "shell/shell_context.h"

namespace hl {
namespace {

#if HARROWLYNE_TEST_BUILD
constexpr bool kTestBuild = true;
#else
constexpr bool kTestBuild = false;
#endif

// A machine without a render node offers no GPU: compositing would run in software and cost
// memory for nothing.
bool machine_offers_gpu() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// One call's reply. Its references are taken and dropped on the main thread; `send_reply` may be
// called from any thread, exactly once, and hands the reply to the main loop.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string envelope;
};

PendingReply* hold_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
  return new PendingReply{
      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js)), {}};
}

gboolean deliver_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  JSCValue* value = jsc_value_new_string(pending->js, pending->envelope.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  return G_SOURCE_REMOVE;
}

void free_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  delete pending;
}

void send_reply(PendingReply* pending, std::string envelope) {
  pending->envelope = std::move(envelope);
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, pending, free_reply);
}

std::string envelope_of(const CommandReply& reply) {
  return reply.kind == CommandReply::Kind::Resolved ? resolved_envelope(reply.json)
                                                    : rejected_envelope(reply.json);
}

class WebKitShell final : public Shell {
 public:
  explicit WebKitShell(WebKitShellOptions options) : options_(options) {
    // The interface's script is small and mostly waits for the next status poll: the
    // interpreter serves it well, and without the JIT the web process keeps no compiled code,
    // no compiler threads and no writable executable memory (about 9 MB less at rest). The web
    // processes inherit the setting; it is made here, before any thread starts, since the
    // environment must not change under a running thread. A value set by the user is kept.
    setenv("JSC_useJIT", "false", 0);
    // Its heap is small too: the collector marks it alone. With a helper thread per core, each
    // collection (one every second or two, as the status poll and the ticking clock allocate)
    // woke every helper, some many times while they waited for each other: a hundred wake-ups a
    // second and more at rest on a busy machine, ten times a bare window's, for marking a few
    // megabytes that one thread marks as fast.
    setenv("JSC_numberOfGCMarkers", "1", 0);
  }

  Status build_context() override {
    auto built = build_shell_context(embedded_asset_table(), load_window_icon);
    if (!built) return std::move(built).error();
    context_.emplace(std::move(built).value());
    return {};
  }

  Status run(const AppContext& ctx, Runtime& runtime, const std::function<void()>& setup) override {
    // The program name names the window's class, which the desktop entry "harrowlyne" matches.
    g_set_prgname("harrowlyne");
    g_set_application_name(context_->config.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return AppError::command("no display is available");
    ctx_ = &ctx;
    runtime_ = &runtime;
    // Closing by signal takes the same road as closing the window.
    for (int signal : {SIGINT, SIGTERM})
      g_unix_signal_add(signal, &WebKitShell::on_stop_signal, this);
    create_window();
    register_instance();
    setup();
    gtk_main();
    return {};
  }

  bool present_running_instance() override {
    GApplication* app = registered_instance();
    if (app == nullptr) return false;
    bool asked = false;
    if (g_application_get_is_remote(app)) {
      g_application_activate(app);
      // The request is sent without waiting for an answer: see it out before the process ends.
      asked =
          g_dbus_connection_flush_sync(g_application_get_dbus_connection(app), nullptr, nullptr);
    }
    g_object_unref(app);
    return asked;
  }

 private:
  void create_window() {
    const MainWindowConfig& config = context_->config.windows.front();

    WebKitWebContext* web = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(),
                                           &WebKitShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, "harrowlyne");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "harrowlyne");
#if HARROWLYNE_TEST_BUILD
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(web, "automation-started", G_CALLBACK(&WebKitShell::on_automation_started),
                       this);
    }
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge exists only in the main frame of the application's own pages.
    const gchar* own_pages[] = {"harrowlyne://localhost/*", nullptr};
    WebKitUserScript* bridge = webkit_user_script_new(
        std::string(bridge_page_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    const std::string handler(kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                           nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&WebKitShell::on_message), this);

    WebKitSettings* settings = webkit_settings_new();
    if (!machine_offers_gpu())
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#if HARROWLYNE_TEST_BUILD
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", options_.automation, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web);
#if HARROWLYNE_TEST_BUILD
    log_repaints_if_asked(GTK_WIDGET(view_));
#endif
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitShell::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&WebKitShell::on_create), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitShell::on_context_menu), nullptr);
    g_signal_connect(view_, "close", G_CALLBACK(&WebKitShell::on_close), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    GdkGeometry limits{};
    limits.min_width = static_cast<int>(config.min_width);
    limits.min_height = static_cast<int>(config.min_height);
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);
    if (context_->default_window_icon) set_icon(*context_->default_window_icon);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebKitShell::on_destroy), this);

    webkit_web_view_load_uri(view_, std::string(kAppPageUrl).c_str());
    gtk_widget_show_all(window_);
  }

  // The application's id on the session bus, registered: held by the first window of the session
  // (remote for everyone else). None without a session bus.
  static GApplication* registered_instance() {
    GApplication* app =
        g_application_new(std::string(kApplicationIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (g_application_register(app, nullptr, &error)) return app;
    g_clear_error(&error);
    g_object_unref(app);
    return nullptr;
  }

  // The first window of the session holds the application's id, and a later start asks it to
  // come forward instead of opening a second window. Without a session bus, or with the id held
  // by the window of another data folder, this window runs on without.
  void register_instance() {
    GApplication* app = registered_instance();
    if (app == nullptr) return;
    if (g_application_get_is_remote(app)) {
      g_object_unref(app);
      return;
    }
    g_signal_connect(app, "activate", G_CALLBACK(&WebKitShell::on_activate), this);
    // Kept for the life of the process, which ends without releasing it.
    instance_ = app;
  }

  static void on_activate(GApplication*, gpointer self) {
    auto* shell = static_cast<WebKitShell*>(self);
    if (shell->window_) gtk_window_present(GTK_WINDOW(shell->window_));
  }

  void set_icon(const RgbaImage& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  // Closing the window ends the event loop, and with it the window application.
  static void on_destroy(GtkWidget*, gpointer self) {
    static_cast<WebKitShell*>(self)->window_ = nullptr;
    gtk_main_quit();
  }

  static gboolean on_stop_signal(gpointer self) {
    auto* shell = static_cast<WebKitShell*>(self);
    if (shell->window_) gtk_widget_destroy(shell->window_);
    return G_SOURCE_CONTINUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    const ShellContext& context = *static_cast<WebKitShell*>(self)->context_;
    AssetResponse answer =
        serve_asset(context.assets, context.config.security.content_security_policy,
                    webkit_uri_scheme_request_get_uri(request));
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    // With headers of its own the response must carry its type in them too, or fetch() sees none.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    if (answer.security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  answer.security_policy->c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(kAppOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Only the application's own pages are ever shown; links elsewhere and new windows are refused
  // (the page opens outside addresses through the opener).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A reload would start the page afresh, and with it the start-up approval, which is
        // settled once for the window's life.
        const bool reload =
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD;
        if (uri && is_app_url(uri) && !reload) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  // With no entry left no menu opens. Test builds keep the inspector's entry.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return keep_editing_entries(menu, kTestBuild) ? FALSE : TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
  }

  static void on_close(WebKitWebView*, gpointer self) {
    auto* shell = static_cast<WebKitShell*>(self);
    if (shell->window_) gtk_widget_destroy(shell->window_);
  }

#if HARROWLYNE_TEST_BUILD
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Harrowlyne");
    webkit_application_info_set_version(info, 2, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       return static_cast<WebKitShell*>(data)->view_;
                     }),
                     self);
  }
#endif

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<WebKitShell*>(self)->handle_call(message, reply);
    return TRUE;
  }

  void handle_call(JSCValue* message, WebKitScriptMessageReply* reply) {
    PendingReply* pending = hold_reply(reply, jsc_value_get_context(message));
    std::optional<BridgeCall> call;
    if (jsc_value_is_string(message)) {
      gchar* text = jsc_value_to_string(message);
      call = parse_bridge_call(text);
      g_free(text);
    }
    if (!call)
      return send_reply(pending, rejected_text_envelope("the command message is not readable"));

    // Only the main frame of the application's own page holds the bridge, and navigation never
    // leaves that origin; a page of any other origin is refused all the same.
    const gchar* page = webkit_web_view_get_uri(view_);
    const CallSource source{page && is_app_url(page), "main", "main"};
    if (auto refusal = check_command_call(context_->permissions, call->command, source))
      return send_reply(pending, rejected_text_envelope(*refusal));

    if (call->command == kOpenUrlCommand) return open_url(call->args, pending);
    if (call->command == kRevealCommand) return reveal(call->args, pending);

    const bool known = dispatch_command(
        *ctx_, *runtime_, call->command, std::move(call->args),
        [pending](CommandReply result) { send_reply(pending, envelope_of(result)); });
    if (!known) send_reply(pending, rejected_text_envelope(command_not_found_text(call->command)));
  }

  static OpenerDone opener_reply(PendingReply* pending) {
    return [pending](std::optional<std::string> failure) {
      send_reply(pending, failure ? rejected_text_envelope(*failure) : resolved_envelope("null"));
    };
  }

  void open_url(const nlohmann::json& args, PendingReply* pending) {
    auto url = read_open_url_args(args);
    if (!url) return send_reply(pending, rejected_text_envelope(url.error().text()));
    if (auto refusal = check_opener_url(context_->permissions, url.value()))
      return send_reply(pending, rejected_text_envelope(*refusal));
    open_url_with_default_handler(url.value(), opener_reply(pending));
  }

  void reveal(const nlohmann::json& args, PendingReply* pending) {
    auto paths = read_reveal_args(args);
    if (!paths) return send_reply(pending, rejected_text_envelope(paths.error().text()));
    reveal_in_file_manager(paths.value(), opener_reply(pending));
  }

  WebKitShellOptions options_;
  std::optional<ShellContext> context_;
  const AppContext* ctx_ = nullptr;
  Runtime* runtime_ = nullptr;
  GApplication* instance_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

std::unique_ptr<Shell> make_webkit_shell(WebKitShellOptions options) {
  return std::make_unique<WebKitShell>(options);
}

}  // namespace hl
