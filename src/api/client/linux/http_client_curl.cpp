// The HTTP client on libcurl.

#include "api/client/http_client.h"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/text.h"

namespace hl::api {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// What a pooled client's requests share. Names and TLS sessions go through libcurl's share, which
// supports concurrent use under its locks; open connections do not (libcurl does not support a
// connection cache used by several threads at once). Each easy handle runs its transfers on a multi
// handle of its own, which keeps the connections, so idle pairs are pooled instead: a request takes
// one, uses it alone, and gives it back with its connections still open for the next request,
// stoppable or not.
struct HttpClient::Share {
  struct Slot {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };

  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<Slot> idle;

  // More idle handles than requests ever run at once would only hold sockets open.
  static constexpr std::size_t kMaxIdle = 8;

  Slot take() {
    {
      std::lock_guard hold(idle_mutex);
      if (!idle.empty()) {
        Slot slot = idle.back();
        idle.pop_back();
        // Options go back to their defaults; open connections, names and TLS sessions stay.
        curl_easy_reset(slot.easy);
        return slot;
      }
    }
    Slot slot{curl_easy_init(), curl_multi_init()};
    if (!slot.easy || !slot.multi) {
      close(slot);
      return {};
    }
    return slot;
  }

  void give_back(Slot slot) {
    {
      std::lock_guard hold(idle_mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(slot);
        return;
      }
    }
    close(slot);
  }

  static void close(Slot slot) {
    if (slot.easy) curl_easy_cleanup(slot.easy);
    if (slot.multi) curl_multi_cleanup(slot.multi);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
  ~Share() {
    for (const Slot& slot : idle)
      close(slot);
    if (handle) curl_share_cleanup(handle);
  }
};

HttpClient::HttpClient(bool pooled, HttpSettings settings)
    : pooled_(pooled), settings_(std::move(settings)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::build(bool pooled, HttpSettings settings) {
  global_init();
  std::shared_ptr<HttpClient> client(new HttpClient(pooled, std::move(settings)));
  if (pooled) {
    auto share = std::make_unique<Share>();
    share->handle = curl_share_init();
    if (!share->handle) return app_error_from_http_error("could not create the connection pool");
    CURLSHcode rc = curl_share_setopt(share->handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    if (rc == CURLSHE_OK)
      rc = curl_share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share->handle, CURLSHOPT_USERDATA, share.get());
    if (rc == CURLSHE_OK)
      rc = curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    if (rc == CURLSHE_OK)
      rc = curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (rc != CURLSHE_OK) return app_error_from_http_error(curl_share_strerror(rc));
    client->share_ = std::move(share);
  }
  return client;
}

namespace {

struct Transfer {
  std::size_t cap = 0;
  bool over_cap = false;
  HttpResponse response;
  // The status of the header block being read, and whether a Location came with it.
  long block_status = 0;
  bool block_has_location = false;
  // The headers of the reply that is not followed elsewhere are complete: a failure from here on
  // happened while reading its body.
  bool final_headers = false;

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (self->response.body.size() + n > self->cap) {
      self->over_cap = true;
      return 0;  // makes libcurl abort the transfer
    }
    self->response.body.append(data, n);
    return n;
  }

  // Keeps the headers of the last response only: a redirect or an interim response starts over.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      self->response.headers.clear();
      self->block_status = status_of(line);
      self->block_has_location = false;
      self->final_headers = false;
      return n;
    }
    if (line.empty()) {
      // libcurl follows a redirect status with a Location (D8); any other block is the reply.
      const bool followed =
          self->block_status >= 300 && self->block_status < 400 && self->block_has_location;
      self->final_headers = !followed && self->block_status >= 200;
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    if (equals_ignoring_ascii_case(name, "Location")) self->block_has_location = true;
    self->response.headers.emplace_back(std::string(name), std::string(value));
    return n;
  }

  // "HTTP/1.1 302 Found" -> 302; 0 when the line has no status.
  static long status_of(std::string_view line) {
    auto blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    auto code = parse_u32_decimal(line.substr(blank + 1, 3));
    return code ? static_cast<long>(*code) : 0;
  }
};

// Plain HTTP only ever reaches this machine (D4), redirects included: checked on the address the
// connection was actually made to, just before the request goes out.
struct LoopbackGuard {
  CURL* easy = nullptr;
  bool refused = false;

  static bool is_loopback_address(std::string_view ip) {
    if (ip == "::1") return true;
    if (ip.starts_with("::ffff:")) ip.remove_prefix(7);
    return ip.starts_with("127.");
  }

  static int check(void* user, char* primary_ip, char*, int, int) {
    auto* self = static_cast<LoopbackGuard*>(user);
    char* url = nullptr;
    curl_easy_getinfo(self->easy, CURLINFO_EFFECTIVE_URL, &url);
    if (url && std::string_view(url).starts_with("http://") &&
        !is_loopback_address(primary_ip ? primary_ip : "")) {
      self->refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }
};

// A request's handles: a pooled client's pair, given back to its pool at the end, or an easy handle
// of its own.
class RequestHandles {
 public:
  explicit RequestHandles(HttpClient::Share* pool)
      : pool_(pool),
        slot_(pool ? pool->take() : HttpClient::Share::Slot{curl_easy_init(), nullptr}) {}
  ~RequestHandles() {
    if (pool_ && slot_.easy) {
      pool_->give_back(slot_);
    } else {
      HttpClient::Share::close(slot_);
    }
  }
  RequestHandles(const RequestHandles&) = delete;
  RequestHandles& operator=(const RequestHandles&) = delete;

  CURL* easy() const { return slot_.easy; }
  CURLM* kept_multi() const { return slot_.multi; }

 private:
  HttpClient::Share* pool_;
  HttpClient::Share::Slot slot_;
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Runs the transfer. A pooled one runs on its pair's multi handle, which keeps its connections for
// the pair's next request; any other that can be stopped runs on a multi handle of its own. The
// stop interrupts a multi handle's wait at once (curl_multi_wakeup is the one call libcurl allows
// from another thread); the easy interface would only notice it at its next progress call, up to a
// second later.
CURLcode perform(CURL* h, CURLM* kept, const std::stop_token& stop, bool& stopped) {
  if (!kept && !stop.stop_possible()) return curl_easy_perform(h);
  if (stop.stop_requested()) {
    stopped = true;
    return CURLE_ABORTED_BY_CALLBACK;
  }
  CURLM* multi = kept ? kept : curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  if (curl_multi_add_handle(multi, h) != CURLM_OK) {
    if (!kept) curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  {
    // Destroyed before the multi handle: a wake-up under way is waited for, none comes after.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code == CURLM_OK && running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        break;
      }
      if (code == CURLM_OK && !stop.stop_requested()) {
        code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      }
      if (stop.stop_requested()) {
        stopped = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (code != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(multi, h);
  if (!kept) curl_multi_cleanup(multi);
  return result;
}

}  // namespace

Result<HttpResponse> send_http(const HttpRequest& request, std::size_t body_cap,
                               HttpFailure* failure) {
  if (!request.client) return app_error_from_http_error("request has no HTTP client");
  const HttpClient& client = *request.client;
  const HttpSettings& settings = client.settings();
  // libcurl sends header values as given, line breaks included (D5): check them first.
  HL_TRY_VOID(check_sendable(request));

  HttpClient::Share* pool = client.pooled() ? client.share_.get() : nullptr;
  const RequestHandles handles(pool);
  if (!handles.easy()) return app_error_from_http_error("could not create an HTTP request");
  CURL* h = handles.easy();

  curl_slist* raw_list = nullptr;
  auto append = [&raw_list](const std::string& line) {
    curl_slist* next = curl_slist_append(raw_list, line.c_str());
    if (next) raw_list = next;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own defaults that the service should not see.
  append("Expect:");
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (equals_ignoring_ascii_case(name, "Content-Type")) has_content_type = true;
  }
  if (!has_content_type) append("Content-Type:");
  std::unique_ptr<curl_slist, SlistDeleter> list(raw_list);

  Transfer transfer;
  transfer.cap = body_cap;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  // Redirects (D8): at most ten; from https only to https. libcurl keeps a custom Authorization
  // header to the original origin (host, port and scheme) unless told otherwise, which we never do.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   request.url.starts_with("https://") ? "https" : "http,https");

  LoopbackGuard guard{h};
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &LoopbackGuard::check);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &guard);

#ifdef HARROWLYNE_TEST_BUILD
  // Test builds only: trust the CA the tests made for the fake service.
  if (const char* ca = std::getenv("HARROWLYNE_TEST_CA_FILE"); ca && *ca) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }
#endif

  if (pool) {
    curl_easy_setopt(h, CURLOPT_SHARE, pool->handle);
  } else {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl keeps the pointer, not a copy: it must point into the request, which outlives
    // the transfer.
    static const char kNoBody[] = "";
    const char* data = request.body ? request.body->data() : kNoBody;
    std::size_t size = request.body ? request.body->size() : 0;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  bool stopped = false;
  CURLcode rc = perform(h, handles.kept_multi(), request.stop, stopped);
  if (stopped) return AppError::cancelled();
  if (rc != CURLE_OK && failure && transfer.final_headers) {
    failure->status = transfer.block_status;
  }
  if (transfer.over_cap) {
    return app_error_from_http_error("reply body exceeds " + std::to_string(body_cap) + " bytes");
  }
  if (guard.refused) {
    return app_error_from_http_error("plain http is allowed only to this machine");
  }
  if (rc != CURLE_OK) {
    std::string description = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    while (!description.empty() && description.back() == '\n')
      description.pop_back();
    return app_error_from_http_error(description);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  return std::move(transfer.response);
}

}  // namespace hl::api
