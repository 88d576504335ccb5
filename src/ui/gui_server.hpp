// The GUI bridge on civetweb: the pages from one folder, the recordings
// read-only, the station's metrics for a scraper at /metrics, and one
// WebSocket ("/bridge") that carries remote calls {id, fn, args} → {id,
// result} or {id, error} and pushes status lines to every connected page as
// {fn: "write_status_line", args: [text]}.
//
// Threads: civetweb's workers run the handlers; a call marked runs_long
// (mail, a device switch, exit) runs as a task of its own so that the page's
// other calls go on. Status lines go through one sender thread, so that the
// task that writes one never waits for a page.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ui/exchanged_value.hpp"
#include "ui/gui_certificate.hpp"

namespace korvane {

// Where the clips of unknown pages (./audio/unknown) are served.
inline constexpr std::string_view UNKNOWN_CLIPS_PATH = "/audio/unknown/";

class Logger;

struct RemoteFunction {
  // Gets the call's arguments (an array); its result goes back to the page.
  // An exception becomes the call's error and ends that call only.
  std::function<nlohmann::json(const nlohmann::json& args)> call;
  bool runs_long = false;
};

using RemoteFunctions = std::map<std::string, RemoteFunction, std::less<>>;

struct GuiServerOptions {
  int port = 8080;
  bool listen_on_all_interfaces = false;  // else loopback only
  std::filesystem::path pages;            // index.html and the rest
  std::filesystem::path recordings;       // served at /audio/{name}
  // The password a request from another machine must give; read at each
  // request, so that a change applies at once. Empty: such requests are
  // refused.
  std::function<std::string()> gui_password;
  // Pages' connections closed; runs as a task of its own, one at a time:
  // closes while it runs lead to one more run after it.
  std::function<void()> window_closed;
  // The Prometheus text served at /metrics, under the same access rules as
  // the pages. Empty: no such route.
  std::function<std::string()> metrics;
  // Set: every route, the bridge included, speaks TLS only with this pair;
  // a plain-HTTP request gets no page.
  std::optional<GuiCertificate> tls;
};

class GuiServer {
 public:
  GuiServer(Logger& log, GuiServerOptions options, RemoteFunctions functions);
  ~GuiServer();  // stops the server and the sender, then waits for its tasks
  GuiServer(const GuiServer&) = delete;
  GuiServer& operator=(const GuiServer&) = delete;

  // Starts listening. Fails with Failure naming the port and the reason,
  // also when TLS is asked for and cannot be set up.
  void start();
  // Queues `text` for every page connected now and returns at once.
  void write_status_line(std::string_view text);
  std::size_t open_pages() const;

  struct State;  // what civetweb's callbacks reach; defined in the .cpp only

 private:
  std::unique_ptr<State> state_;
};

// The start page on this machine's `host` ("127.0.0.1", "localhost"), over
// https:// when the GUI speaks TLS.
std::string gui_start_page(std::string_view host, int port, bool tls);

// The folder of the pages: ./gui of the working directory when it holds
// index.html, else the pages installed with Korvane beside its executable
// (../share/korvane/gui), else ./gui all the same.
std::filesystem::path gui_pages_folder(const std::filesystem::path& working_gui,
                                       const std::filesystem::path& executable);

}  // namespace korvane
