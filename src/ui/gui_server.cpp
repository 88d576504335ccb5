/*
 * Runs the GUI's HTTP and WebSocket server on civetweb. start hands civetweb this file's C
 * callbacks, which reach the shared State through civetweb's user data. begin_request admits and
 * authenticates every request. "/" serves page and recording files, "/metrics" serves metrics
 * text, and "/bridge" carries JSON calls from pages to named remote functions and status lines
 * back to the pages. Open pages live in a map keyed by connection; status lines go through a queue
 * drained by one sender thread; long calls and close checks run in a TaskGroup. The destructor
 * stops civetweb first, then the sender thread, then waits for the tasks.
 */
#include "ui/gui_server.hpp"

#include <civetweb.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "ui/civetweb_tls.hpp"
#include "ui/client_connections.hpp"
#include "ui/gui_access.hpp"
#include "ui/metrics_exposition.hpp"
#include "ui/password_guesses.hpp"

namespace korvane {

namespace {

constexpr const char* BRIDGE_PATH = "/bridge";
constexpr const char* METRICS_PATH = "/metrics";
constexpr std::string_view RECORDINGS_PATH = "/audio/";
// Served with every file: no type guessing, no framing by other sites.
constexpr const char* FILE_HEADERS = "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n";
// The largest call a page makes is a tone file or the settings, far below
// this; a larger message is refused unread, so it costs no more memory
// than its own bytes.
constexpr std::size_t MOST_CALL_BYTES = 1 << 20;
// civetweb serves each connection on a worker of a fixed pool for as long as
// it lasts. One address may hold a quarter of them, a few browsers' worth of
// pages; the rest stay free for other clients, and for connections that
// never send a request until the idle time-out ends them.
constexpr const char* WORKERS = "96";
constexpr std::size_t MOST_CONNECTIONS_PER_CLIENT = 24;
// Used as request_timeout_ms, 10 s.
constexpr const char* IDLE_TIMEOUT_MS = "10000";

// OpenSSL is loaded only for a server that speaks TLS: a loopback-only
// station carries none of it.
void init_civetweb_once(bool tls) {
  static std::once_flag plain;
  // The first server initialises civetweb without TLS. A TLS server makes one more call with
  // MG_FEATURES_TLS, at most once per process.
  std::call_once(plain, [] { mg_init_library(0); });
  if (!tls) return;
  static std::once_flag with_tls;
  std::call_once(with_tls, [] { mg_init_library(MG_FEATURES_TLS); });
}

// civetweb marks a port that speaks TLS with an "s".
std::string listening_ports(const GuiServerOptions& options) {
  const std::string port = std::to_string(options.port) + (options.tls ? "s" : "");
  return options.listen_on_all_interfaces ? port : "127.0.0.1:" + port;
}

bool is_get_or_head(const mg_request_info* request) {
  const std::string_view method = request->request_method;
  return method == "GET" || method == "HEAD";
}

std::optional<std::string_view> header(const mg_connection* conn, const char* name) {
  const char* value = mg_get_header(conn, name);
  // mg_get_header returns null for an absent header, so absent and empty stay distinct.
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// One connected page. `open` turns false, under `write_lock`, when civetweb
// closes the connection; nobody writes to it afterwards.
struct Page {
  // The map and any running long call both hold a Page, so a call that finishes after the close
  // still has a Page to write to, and open stops the write.
  mg_connection* connection;
  std::mutex write_lock;
  bool open = true;

  void send(const nlohmann::json& message) { send_text(json_text(message)); }

  // A message already written as text, as a status line is once for all pages.
  void send_text(const std::string& text) {
    const std::lock_guard hold(write_lock);
    // write_lock serialises frames from the sender thread and from calls, so two messages never
    // interleave on one connection.
    if (open) mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
  }
};

nlohmann::json answer_of(const nlohmann::json& id, const RemoteFunction& function, const nlohmann::json& args) {
  try {
    return {{"id", id}, {"result", function.call(args)}};
  } catch (const std::exception& failure) {
    // The error answer keeps the call's id so the page can match it to its call.
    return {{"id", id}, {"error", failure.what()}};
  }
}

}  // namespace

struct GuiServer::State {
  State(Logger& logger, GuiServerOptions served, RemoteFunctions remote)
      : log(logger), options(std::move(served)), functions(std::move(remote)) {}

  Logger& log;
  const GuiServerOptions options;
  const RemoteFunctions functions;
  mg_context* context = nullptr;

  // Raised by each page close; check_closes resets it to zero once a check has seen every close.
  std::atomic<std::uint64_t> unchecked_closes{0};  // since the running close check began

  ClientConnections connections{MOST_CONNECTIONS_PER_CLIENT};

  mutable std::mutex guesses_lock;
  // Mutable so the const members can use it; it is touched only under guesses_lock in
  // check_access.
  mutable PasswordGuesses guesses;

  mutable std::mutex pages_lock;
  std::map<const mg_connection*, std::shared_ptr<Page>> pages;

  std::mutex queue_lock;
  std::condition_variable queued;
  std::deque<std::string> status_lines;
  // Set under queue_lock by the destructor; write_status_line drops lines once it is set.
  bool stopping = false;
  std::thread sender;
  // Long calls and close callbacks: the server waits for them when it stops,
  // so none outlives what it reaches.
  mutable TaskGroup tasks;

  std::vector<std::shared_ptr<Page>> open_pages() const {
    // Pointers are copied under the lock so sending happens without pages_lock. A page closed in
    // the meantime has open false and is skipped by send_text.
    const std::lock_guard hold(pages_lock);
    std::vector<std::shared_ptr<Page>> list;
    for (const auto& [connection, page] : pages) list.push_back(page);
    return list;
  }

  std::shared_ptr<Page> page_of(const mg_connection* connection) const {
    const std::lock_guard hold(pages_lock);
    const auto found = pages.find(connection);
    return found == pages.end() ? nullptr : found->second;
  }

  void send_status_lines() {
    std::unique_lock hold(queue_lock);
    while (true) {
      queued.wait(hold, [this] { return stopping || !status_lines.empty(); });
      // Stopping wins even over queued lines, which are then dropped unsent.
      if (stopping) return;
      const std::string text = std::move(status_lines.front());
      status_lines.pop_front();
      // The unlock lets write_status_line queue while slow pages are written to. Lines still go
      // out in queue order because only this thread sends them.
      hold.unlock();
      for (const auto& page : open_pages()) page->send_text(text);
      hold.lock();
    }
  }

  // The request is let through (0) or answered here with a refusal.
  int check_access(mg_connection* conn) {
    const mg_request_info* request = mg_get_request_info(conn);
    // Admission comes before the access check, so connections that never log in count too. A
    // refused key is not recorded, and release then ignores it.
    const ClientConnections::Decision admission = connections.admit(conn, request->remote_addr);
    if (admission.log_line) log.line("GUI server: " + *admission.log_line);
    if (!admission.admitted) {
      mg_printf(conn,
                "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Connection: close\r\n\r\nToo many connections from this address: close some of its Korvane pages "
                "or try again in a few seconds.\n");
      return 503;
    }
    // The password is read at every request. With no callback it is empty, so network requests get
    // no_password_set.
    const std::string password = options.gui_password ? options.gui_password() : std::string();
    const std::optional<std::string_view> host = header(conn, "Host");
    const std::optional<std::string_view> authorization = header(conn, "Authorization");
    const Access access = request_access(request->remote_addr, host, authorization, password);
    // This machine's own pages are never held up by guesses from elsewhere.
    const bool local = is_loopback_address(request->remote_addr) && host && is_loopback_host(*host);
    if (local) return 0;
    const double now = now_seconds();
    const std::lock_guard hold(guesses_lock);
    if (const double left = guesses.wait_left(request->remote_addr, now); left > 0) {
      // With 2.3 s left, Retry-After is 3.
      const auto seconds = static_cast<long long>(std::ceil(left));
      mg_printf(conn,
                "HTTP/1.1 429 Too Many Requests\r\nRetry-After: %lld\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Connection: close\r\n\r\nToo many wrong GUI passwords from this address: try again in %lld s.\n",
                seconds, seconds);
      return 429;
    }
    if (access == Access::allowed) {
      guesses.succeeded(request->remote_addr);
      return 0;
    }
    // Only a wrong password counts as a guess. A request without Authorization, as a browser sends
    // before it asks for the password, just gets the 401.
    if (access == Access::login_needed && authorization) {
      if (const auto line = guesses.failed(request->remote_addr, now)) log.line("GUI server: " + *line);
    }
    switch (access) {
      case Access::allowed:
        return 0;
      case Access::no_password_set:
        mg_send_http_error(conn, 403, "%s",
                           "Korvane's GUI is open to other machines, but no GUI password is set. On the "
                           "Korvane machine, set gui_password in the [Korvane] section of config.cfg, restart "
                           "Korvane, and log in with that password.");
        return 403;
      case Access::login_needed:
        mg_printf(conn,
                  "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Korvane GUI\", charset=\"UTF-8\"\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 28\r\nConnection: close\r\n\r\n"
                  "The GUI password is needed.\n");
        return 401;
    }
    return 0;
  }

  int serve_file(mg_connection* conn) const {
    const mg_request_info* request = mg_get_request_info(conn);
    // Sends the 405 and returns 405 in one statement.
    if (!is_get_or_head(request)) return mg_send_http_error(conn, 405, "%s", "Only GET and HEAD."), 405;
    std::string_view path = request->local_uri ? request->local_uri : "";
    std::filesystem::path folder = options.pages;
    // The clips prefix is tried before the recordings prefix. Any other path maps into the pages
    // folder with its leading "/" removed, and "/" alone becomes "index.html".
    if (path.starts_with(UNKNOWN_CLIPS_PATH)) {
      path.remove_prefix(UNKNOWN_CLIPS_PATH.size());
      folder = options.recordings / UNKNOWN_CLIPS_FOLDER;
    } else if (path.starts_with(RECORDINGS_PATH)) {
      path.remove_prefix(RECORDINGS_PATH.size());
      folder = options.recordings;
    } else {
      path.remove_prefix(path.starts_with('/') ? 1 : 0);
      if (path.empty()) path = "index.html";
    }
    std::error_code failed;
    const std::filesystem::path file = folder / std::string(path);
    // A name is_plain_file_name refuses gets the same 404 as a file that is missing or not a
    // regular file.
    if (!is_plain_file_name(path) || !std::filesystem::is_regular_file(file, failed)) {
      mg_send_http_error(conn, 404, "%s", "No such page.");
      return 404;
    }
    // A null MIME type lets civetweb pick the type from the file name.
    mg_send_mime_file2(conn, file.c_str(), nullptr, FILE_HEADERS);
    return 200;
  }

  int serve_metrics(mg_connection* conn) const {
    const mg_request_info* request = mg_get_request_info(conn);
    if (!is_get_or_head(request)) return mg_send_http_error(conn, 405, "%s", "Only GET and HEAD."), 405;
    // civetweb also hands "/metrics/{more}" to this route.
    if (std::string_view(request->local_uri ? request->local_uri : "") != METRICS_PATH) {
      return mg_send_http_error(conn, 404, "%s", "No such page."), 404;
    }
    const std::string text = options.metrics();
    // HEAD gets the same status and length but no body.
    mg_send_http_ok(conn, METRICS_CONTENT_TYPE, static_cast<long long>(text.size()));
    if (std::string_view(request->request_method) == "GET") mg_write(conn, text.data(), text.size());
    return 200;
  }

  void call(mg_connection* conn, std::string_view message) const {
    const std::shared_ptr<Page> page = page_of(conn);
    // A connection not in pages, such as one already closed, is ignored.
    if (!page) return;
    // The size is checked before parsing, so an oversized message is never parsed.
    if (message.size() > MOST_CALL_BYTES) {
      log.line("GUI server: refused a call of " + std::to_string(message.size()) + " bytes from " +
               mg_get_request_info(conn)->remote_addr);
      page->send({{"id", nullptr},
                  {"error", "a call may hold at most " + std::to_string(MOST_CALL_BYTES) + " bytes; this one held " +
                                std::to_string(message.size())}});
      return;
    }
    // With exceptions off, invalid JSON yields a discarded value, which is not an object and gets
    // the format error.
    nlohmann::json request = nlohmann::json::parse(message, nullptr, false);
    if (!request.is_object() || !request.contains("fn") || !request["fn"].is_string()) {
      // The id is echoed when the request is an object, else null.
      const nlohmann::json id = request.is_object() ? request.value("id", nlohmann::json()) : nullptr;
      page->send({{"id", id}, {"error", "a call is {\"id\": …, \"fn\": \"name\", \"args\": […]}"}});
      return;
    }
    const nlohmann::json id = request.value("id", nlohmann::json());
    const nlohmann::json args = request.value("args", nlohmann::json::array());
    const std::string name = request["fn"].get<std::string>();
    const auto found = functions.find(name);
    if (found == functions.end()) {
      page->send({{"id", id}, {"error", "no remote function " + name}});
      return;
    }
    const RemoteFunction& function = found->second;
    // The lambda copies the page pointer, id and args so a spawned run does not depend on this
    // frame. function refers into the const functions map, which outlives every task because the
    // destructor waits for them.
    auto run = [page, id, args, &function] { page->send(answer_of(id, function, args)); };
    // Long functions run in the TaskGroup so the civetweb worker returns at once; all others
    // answer on the calling worker thread.
    if (function.runs_long) {
      tasks.spawn(log, run);
    } else {
      run();
    }
  }

  void close(const mg_connection* conn) {
    std::shared_ptr<Page> page;
    {
      // The page leaves the map first so no new sender picks it up. Clearing open under write_lock
      // then waits for any write in progress.
      const std::lock_guard hold(pages_lock);
      const auto found = pages.find(conn);
      if (found == pages.end()) return;
      page = found->second;
      pages.erase(found);
    }
    {
      const std::lock_guard hold(page->write_lock);
      page->open = false;
    }
    // Only the close that raises the count from 0 spawns a check; later closes are taken up by the
    // running check.
    if (options.window_closed && unchecked_closes.fetch_add(1) == 0) tasks.spawn(log, [this] { check_closes(); });
  }

  // One close check at a time, however many pages close: a check that saw
  // more closes arrive while it ran runs once more.
  void check_closes() {
    for (;;) {
      std::uint64_t seen = unchecked_closes.load();
      options.window_closed();
      // If a check saw 1 and two more closes raised the count to 3, the exchange fails and
      // window_closed runs again. The exchange succeeds only when no close arrived meanwhile, and
      // resets the count so the next close spawns a new check.
      if (unchecked_closes.compare_exchange_strong(seen, 0)) return;
    }
  }
};

namespace {

GuiServer::State& state_of(const mg_connection* conn) {
  // The user data is the State pointer that start passes in mg_init_data.
  return *static_cast<GuiServer::State*>(mg_get_user_data(mg_get_context(conn)));
}

// civetweb calls these from C: nothing may escape them.
template <typename Work>
int guarded(const mg_connection* conn, int on_failure, Work work) {
  try {
    // An exception is logged and turned into on_failure, since it may not cross into civetweb's C
    // code.
    return work(state_of(conn));
  } catch (const std::exception& failure) {
    state_of(conn).log.line("GUI server: " + std::string(failure.what()));
    return on_failure;
  }
}

int on_begin_request(mg_connection* conn) {
  // A throw inside check_access answers 500.
  return guarded(conn, 500, [conn](GuiServer::State& state) { return state.check_access(conn); });
}

void on_connection_closed(const mg_connection* conn) {
  guarded(conn, 0, [conn](GuiServer::State& state) {
    // release does nothing for a connection that was refused or never admitted.
    state.connections.release(conn);
    return 0;
  });
}

int on_log_message(const mg_connection* conn, const char* message) {
  return guarded(conn, 1, [message](GuiServer::State& state) {
    state.log.line(std::string("GUI server: ") + message);
    // Returning 1 tells civetweb the message was handled, so it does not log it itself.
    return 1;
  });
}

int on_file_request(mg_connection* conn, void*) {
  return guarded(conn, 500, [conn](GuiServer::State& state) { return state.serve_file(conn); });
}

int on_metrics_request(mg_connection* conn, void*) {
  return guarded(conn, 500, [conn](GuiServer::State& state) { return state.serve_metrics(conn); });
}

int on_bridge_connect(const mg_connection* conn, void*) {
  const std::optional<std::string_view> host = header(conn, "Host");
  const bool tls = state_of(conn).options.tls.has_value();
  // 0 accepts the WebSocket and 1 rejects it. A missing Host becomes "", which rejects any Origin
  // that is sent.
  return origin_allowed(header(conn, "Origin"), host.value_or(""), tls) ? 0 : 1;
}

// The certificate comes from GuiServerOptions, not from civetweb's settings,
// which take the key and certificate in one file only.
int on_init_ssl(void* ssl_context, void* user_data) {
  const auto& state = *static_cast<const GuiServer::State*>(user_data);
  // 1 tells civetweb the context is set up; -1 fails the TLS setup, also when no pair is
  // configured.
  return state.options.tls && use_gui_certificate(ssl_context, *state.options.tls) ? 1 : -1;
}

void on_bridge_ready(mg_connection* conn, void*) {
  guarded(conn, 0, [conn](GuiServer::State& state) {
    const std::lock_guard hold(state.pages_lock);
    // A page is registered only once its WebSocket is ready, so calls and status lines reach only
    // ready pages.
    state.pages[conn] = std::make_shared<Page>(conn);
    return 0;
  });
}

int on_bridge_data(mg_connection* conn, int bits, char* data, std::size_t length, void*) {
  // The low four bits of the frame's first byte are its opcode.
  const int opcode = bits & 0x0f;
  // Returning 0 has civetweb close the connection. Other non-text frames are ignored, and the
  // connection stays open.
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT) return 1;
  return guarded(conn, 1, [&](GuiServer::State& state) {
    state.call(conn, std::string_view(data, length));
    return 1;
  });
}

void on_bridge_close(const mg_connection* conn, void*) {
  guarded(conn, 0, [conn](GuiServer::State& state) {
    state.close(conn);
    return 0;
  });
}

}  // namespace

GuiServer::GuiServer(Logger& log, GuiServerOptions options, RemoteFunctions functions)
    : state_(std::make_unique<State>(log, std::move(options), std::move(functions))) {}

GuiServer::~GuiServer() {
  // mg_stop comes first: after it no callback runs, so nothing new registers, is spawned or closes
  // while the rest shuts down.
  if (state_->context) mg_stop(state_->context);
  {
    const std::lock_guard hold(state_->queue_lock);
    state_->stopping = true;
  }
  state_->queued.notify_all();
  if (state_->sender.joinable()) state_->sender.join();
  // Last, so running long calls and close checks finish before State is destroyed.
  state_->tasks.wait();
}

void GuiServer::start() {
  const std::string port = std::to_string(state_->options.port);
  const std::string listening = listening_ports(state_->options);
  if (state_->options.tls) {
    // Both TLS checks run before civetweb is initialised, so a failure leaves the library
    // untouched.
    if (!mg_check_feature(MG_FEATURES_TLS)) {
      throw Failure("the GUI server cannot speak TLS on port " + port + ": civetweb was built without it");
    }
    if (const std::string& failure = load_civetweb_ssl_compat(); !failure.empty()) {
      throw Failure("the GUI server cannot speak TLS on port " + port + ": " + failure);
    }
  }
  init_civetweb_once(state_->options.tls.has_value());
  // No document_root: civetweb's own file serving (directory lists, CGI)
  // stays off; the file route below serves plain names only.
  const char* settings[] = {"listening_ports", listening.c_str(),
                            "num_threads", WORKERS,
                            "request_timeout_ms", IDLE_TIMEOUT_MS,
                            "websocket_timeout_ms", "30000",
                            "enable_websocket_ping_pong", "yes",
                            // An answer is a few small writes: without this each
                            // waits for the page's delayed acknowledgement (40 ms).
                            "tcp_nodelay", "1",
                            nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = on_begin_request;
  callbacks.connection_closed = on_connection_closed;
  callbacks.log_message = on_log_message;
  callbacks.init_ssl = on_init_ssl;
  // The State pointer becomes civetweb's user data, read back by state_of and on_init_ssl.
  mg_init_data init{&callbacks, state_.get(), settings};
  char error_text[256] = "";
  mg_error_data error{nullptr, error_text, sizeof error_text};
  // On failure, mg_start2 writes its reason into error_text.
  state_->context = mg_start2(&init, &error);
  if (!state_->context) {
    throw Failure("the GUI server cannot listen on port " + port + ": " + error_text);
  }
  mg_set_websocket_handler(state_->context, BRIDGE_PATH, on_bridge_connect, on_bridge_ready, on_bridge_data,
                           on_bridge_close, nullptr);
  mg_set_request_handler(state_->context, "/", on_file_request, nullptr);
  // An exact path is matched before the "/" prefix above.
  if (state_->options.metrics) mg_set_request_handler(state_->context, METRICS_PATH, on_metrics_request, nullptr);
  // The sender thread starts last. When start throws earlier there is no thread, and the
  // destructor's joinable check covers that.
  state_->sender = std::thread([state = state_.get()] { state->send_status_lines(); });
}

void GuiServer::write_status_line(std::string_view text) {
  {
    const std::lock_guard hold(state_->queue_lock);
    if (state_->stopping) return;
    // The message is serialised once here, and every page gets the same text.
    const nlohmann::json message{{"fn", "write_status_line"}, {"args", {std::string(text)}}};
    state_->status_lines.push_back(json_text(message));
  }
  state_->queued.notify_one();
}

std::size_t GuiServer::open_pages() const { return state_->open_pages().size(); }

std::string gui_start_page(std::string_view host, int port, bool tls) {
  return (tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port) + "/index.html";
}

std::filesystem::path gui_pages_folder(const std::filesystem::path& working_gui,
                                       const std::filesystem::path& executable) {
  std::error_code failed;
  if (std::filesystem::exists(working_gui / "index.html", failed)) return working_gui;
  // For /usr/bin/korvane this is /usr/share/korvane/gui.
  const std::filesystem::path installed = executable.parent_path().parent_path() / "share" / "korvane" / "gui";
  if (std::filesystem::exists(installed / "index.html", failed)) return installed;
  // When neither folder has index.html, the working folder is used, and its pages then get 404.
  return working_gui;
}

}  // namespace korvane
