// The GUI server over real connections: pages and recordings over HTTP with
// libcurl, remote calls and status lines over the WebSocket with civetweb's
// own client, the Origin and password rules, and the port probe.
#include <civetweb.h>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "support.hpp"
#include "ui/gui_certificate.hpp"
#include "ui/gui_server.hpp"
#include "ui/metrics_exposition.hpp"
#include "ui/port_probe.hpp"
#include "ui/remote_arguments.hpp"

namespace korvane {
namespace {

using namespace test_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

constexpr auto DEADLINE = std::chrono::seconds(30);

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string headers;
};

size_t append_to(char* data, size_t size, size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

// With `trusted_certificate`, an https:// URL is verified against that
// certificate alone, as a pinned one is. `from`: the local address to send
// from, as another client would.
HttpAnswer http_get(const std::string& url, const std::vector<std::string>& headers = {},
                    const char* method = "GET", const std::string& trusted_certificate = "",
                    const char* from = nullptr) {
  CURL* curl = curl_easy_init();
  if (!trusted_certificate.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, trusted_certificate.c_str());
  HttpAnswer answer;
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // send "/../" as typed
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append_to);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (from) curl_easy_setopt(curl, CURLOPT_INTERFACE, from);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

// A TCP connection to the server that never sends a request.
class IdleConnection {
 public:
  explicit IdleConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
      throw std::runtime_error("cannot connect to the GUI server");
    }
  }
  ~IdleConnection() { ::close(socket_); }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

  // Not yet closed by the server: reading finds no end of stream.
  bool still_open() const {
    char byte;
    return ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }

 private:
  int socket_;
};

// One page's WebSocket, as a browser on `origin` would open it.
class BridgeClient {
 public:
  BridgeClient(int port, const std::string& origin, bool tls = false) {
    char error[256] = "";
    connection_ = mg_connect_websocket_client("127.0.0.1", port, tls ? 1 : 0, error, sizeof error, "/bridge",
                                              origin.c_str(), on_data, on_close, this);
    refused_reason_ = error;
  }
  ~BridgeClient() { close(); }

  bool connected() const { return connection_ != nullptr; }
  const std::string& refused_reason() const { return refused_reason_; }

  void send(const std::string& text) {
    mg_websocket_client_write(connection_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
  }
  int start_call(const std::string& fn, const json& args) {
    const int id = ++last_id_;
    send(json{{"id", id}, {"fn", fn}, {"args", args}}.dump());
    return id;
  }
  json answer_to(int id) {
    return wait_for([id](const json& message) { return message.value("id", json()) == id; });
  }
  json call(const std::string& fn, const json& args = json::array()) { return answer_to(start_call(fn, args)); }

  json wait_for(const std::function<bool(const json&)>& wanted) {
    std::unique_lock hold(lock_);
    json found;
    const bool arrived = arrived_.wait_for(hold, DEADLINE, [&] {
      for (const auto& message : messages_) {
        if (wanted(message)) return found = message, true;
      }
      return false;
    });
    if (!arrived) throw std::runtime_error("no such message within the deadline");
    return found;
  }
  std::vector<json> messages() const {
    std::lock_guard hold(lock_);
    return messages_;
  }
  void close() {
    if (connection_) mg_close_connection(std::exchange(connection_, nullptr));
  }

 private:
  static int on_data(mg_connection*, int bits, char* data, size_t length, void* self) {
    if ((bits & 0x0f) != MG_WEBSOCKET_OPCODE_TEXT) return 1;
    auto& client = *static_cast<BridgeClient*>(self);
    {
      std::lock_guard hold(client.lock_);
      client.messages_.push_back(json::parse(std::string_view(data, length)));
    }
    client.arrived_.notify_all();
    return 1;
  }
  static void on_close(const mg_connection*, void*) {}

  mg_connection* connection_ = nullptr;
  std::string refused_reason_;
  int last_id_ = 0;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<json> messages_;
};

class GuiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(pages());
    std::filesystem::create_directories(recordings());
    write_file(pages() / "index.html", "<h1>Station 7</h1>");
    write_file(pages() / "bridge.js", "export const x = 1;");
    write_file(recordings() / "Engine_5_2026_12_16_14_03_22.mp3", std::string("ID3\x04\x00\xff\xfb", 7));
    std::filesystem::create_directories(recordings() / UNKNOWN_CLIPS_FOLDER);
    write_file(recordings() / UNKNOWN_CLIPS_FOLDER / "unknown_2026_12_16_14_03_22_5.wav", "RIFF clip");
    write_file(scratch_.path() / "config.cfg", "[Section1]\nemail_pwd = secret\n");
  }

  void start(RemoteFunctions functions = {}, std::function<std::string()> metrics = {}) {
    functions["echo"] = {[](const json& args) { return args; }};
    functions["add"] = {[](const json& args) -> json {
      check_arguments("add", args, {ArgumentKind::number, ArgumentKind::number});
      return args[0].get<double>() + args[1].get<double>();
    }};
    port_ = SilentPort().port();  // a port free a moment ago
    server_.emplace(log_,
                    GuiServerOptions{.port = port_,
                                     .pages = pages(),
                                     .recordings = recordings(),
                                     .gui_password = [this] {
                                       std::lock_guard hold(password_lock_);
                                       return password_;
                                     },
                                     .window_closed = [this] { check_closes(); },
                                     .metrics = std::move(metrics),
                                     .tls = tls_},
                    std::move(functions));
    server_->start();
  }
  std::string url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }
  // civetweb's client sends "Host: 127.0.0.1" without the port, so this
  // is the Origin a browser on the same Host would send.
  std::string own_origin() const { return "http://127.0.0.1"; }
  void set_password(const std::string& password) {
    std::lock_guard hold(password_lock_);
    password_ = password;
  }

  std::filesystem::path pages() const { return scratch_.path() / "gui"; }
  std::filesystem::path recordings() const { return scratch_.path() / "audio"; }

  TempDir scratch_;
  std::ostringstream console_;
  Logger log_{console_, scratch_.path() / "logfiles", now_seconds()};
  std::mutex password_lock_;
  std::string password_;
  std::optional<GuiCertificate> tls_;
  // A close check as the program's: it waits a moment, then looks at the
  // pages still open.
  void check_closes() {
    const int running = ++checking_;
    int most = most_checking_.load();
    while (running > most && !most_checking_.compare_exchange_weak(most, running)) {
    }
    std::this_thread::sleep_for(close_check_pause_);
    open_after_check_ = static_cast<int>(server_->open_pages());
    --checking_;
    closed_.fetch_add(1);
  }

  std::atomic<int> closed_ = 0;
  std::chrono::milliseconds close_check_pause_{0};
  std::atomic<int> checking_ = 0;
  std::atomic<int> most_checking_ = 0;
  std::atomic<int> open_after_check_ = -1;
  int port_ = 0;
  std::optional<GuiServer> server_;
};

TEST_F(GuiServerTest, ServesPagesAndRecordingsByPlainNameOnly) {
  start();
  EXPECT_EQ(http_get(url("/")).body, "<h1>Station 7</h1>");
  const HttpAnswer script = http_get(url("/bridge.js"));
  EXPECT_EQ(script.body, "export const x = 1;");
  EXPECT_THAT(script.headers, HasSubstr("X-Content-Type-Options: nosniff"));
  EXPECT_EQ(http_get(url("/audio/Engine_5_2026_12_16_14_03_22.mp3")).body, std::string("ID3\x04\x00\xff\xfb", 7));
  EXPECT_EQ(http_get(url("/audio/unknown/unknown_2026_12_16_14_03_22_5.wav")).body, "RIFF clip");

  for (const char* outside :
       {"/../config.cfg", "/%2e%2e/config.cfg", "/audio/../config.cfg", "/audio/%2e%2e%2fconfig.cfg",
        "/audio/..%2fconfig.cfg", "/nothing.html", "/audio/", "/%2fetc%2fpasswd", "/audio/unknown/../../config.cfg",
        "/audio/unknown/..%2f..%2fconfig.cfg", "/audio/unknown/", "/audio/unknown"}) {
    const HttpAnswer answer = http_get(url(outside));
    EXPECT_NE(answer.status, 200) << outside;
    EXPECT_THAT(answer.body, Not(HasSubstr("secret"))) << outside;
  }
  EXPECT_EQ(http_get(url("/index.html"), {}, "POST").status, 405);
}

TEST_F(GuiServerTest, CallsAreAnsweredByIdAndBadCallsGetAnError) {
  start({{"fails", {[](const json&) -> json { throw std::runtime_error("the SMTP server refused"); }}}});
  BridgeClient page(port_, own_origin());
  ASSERT_TRUE(page.connected()) << page.refused_reason();

  EXPECT_EQ(page.call("echo", {"Löschzug 7", 3}), json({{"id", 1}, {"result", {"Löschzug 7", 3}}}));
  EXPECT_EQ(page.call("add", {2, 2.5})["result"], 4.5);
  EXPECT_EQ(page.call("add", {2, "2"})["error"], "add takes (number, number), got [2,\"2\"]");
  EXPECT_EQ(page.call("add", {2})["error"], "add takes (number, number), got [2]");
  EXPECT_EQ(page.call("fails")["error"], "the SMTP server refused");
  EXPECT_EQ(page.call("nope")["error"], "no remote function nope");

  page.send("not json at all");
  page.send(R"({"id": 77, "args": []})");
  const json unparsed = page.wait_for([](const json& m) { return m.contains("error") && m["id"].is_null(); });
  EXPECT_THAT(unparsed["error"].get<std::string>(), HasSubstr("a call is"));
  EXPECT_THAT(page.answer_to(77)["error"].get<std::string>(), HasSubstr("a call is"));
  // The page is still served after all of it.
  EXPECT_EQ(page.call("echo", {1})["result"], json({1}));
}

TEST_F(GuiServerTest, ACallOverOneMebibyteIsRefusedWithoutBeingEchoed) {
  start({});
  BridgeClient page(port_, own_origin());
  ASSERT_TRUE(page.connected()) << page.refused_reason();
  const std::string near_limit(1000000, 'x');
  EXPECT_EQ(page.call("echo", {near_limit})["result"], json({near_limit}));

  page.send(json{{"id", 5}, {"fn", "echo"}, {"args", {std::string(3 << 20, 'y')}}}.dump());
  const json refused = page.wait_for([](const json& m) { return m.contains("error") && m["id"].is_null(); });
  EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("a call may hold at most 1048576 bytes; this one held 314"));
  EXPECT_LT(refused.dump().size(), 200u);
  EXPECT_THAT(console_.str(), HasSubstr("GUI server: refused a call of 314")) << console_.str();
  EXPECT_EQ(page.call("echo", {2})["result"], json({2}));
}

TEST_F(GuiServerTest, OneClientHoldingManyConnectionsLeavesThePagesToAnother) {
  start();
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int count = 0; count < 60; ++count) idle.push_back(std::make_unique<IdleConnection>(port_));
  std::vector<std::unique_ptr<BridgeClient>> bridges;
  for (int count = 0; count < 60; ++count) bridges.push_back(std::make_unique<BridgeClient>(port_, own_origin()));
  const auto held = std::count_if(bridges.begin(), bridges.end(), [](const auto& page) { return page->connected(); });
  EXPECT_EQ(held, 24);

  // Another client is served while the first still holds all of it.
  const HttpAnswer other = http_get(url("/"), {}, "GET", "", "127.0.0.2");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "<h1>Station 7</h1>");
  EXPECT_TRUE(std::all_of(idle.begin(), idle.end(), [](const auto& socket) { return socket->still_open(); }))
      << "the other client waited for the idle connections to time out";
  const HttpAnswer refused = http_get(url("/"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_THAT(refused.body, HasSubstr("Too many connections from this address"));
  const std::string refusing = "GUI server: refusing new connections from 127.0.0.1: it holds 24 already";
  const std::string log = console_.str();
  EXPECT_EQ(log.find(refusing), log.rfind(refusing)) << "one line a run of refusals:\n" << log;
  EXPECT_NE(log.find(refusing), std::string::npos) << log;

  // Closed pages give their places back.
  bridges.clear();
  std::unique_ptr<BridgeClient> page;
  const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
  while (!(page = std::make_unique<BridgeClient>(port_, own_origin()))->connected() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the closes reach the server
  }
  ASSERT_TRUE(page->connected()) << page->refused_reason();
  EXPECT_EQ(page->call("add", {2, 3})["result"], json(5));
}

TEST_F(GuiServerTest, ALongCallDoesNotHoldUpThePagesOtherCalls) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start({{"mail", {[released](const json&) -> json {
                     released.wait();
                     return json::array({1, "sent"});
                   },
                   true}}});
  BridgeClient page(port_, own_origin());
  ASSERT_TRUE(page.connected());
  const int mail = page.start_call("mail", json::array());
  EXPECT_EQ(page.call("echo", {"meanwhile"})["result"], json({"meanwhile"}));
  release.set_value();
  EXPECT_EQ(page.answer_to(mail)["result"], json({1, "sent"}));
}

TEST_F(GuiServerTest, StatusLinesReachEveryOpenPageAndAClosedPageIsReported) {
  start();
  BridgeClient first(port_, own_origin());
  BridgeClient second(port_, own_origin());
  ASSERT_TRUE(first.connected() && second.connected());
  // A call answered means the page is registered.
  first.call("echo");
  second.call("echo");
  EXPECT_EQ(server_->open_pages(), 2u);

  const std::string line = "Engine 5 – Süd page received at 14:03:22 on 12/16/26\n";
  server_->write_status_line(line);
  for (BridgeClient* page : {&first, &second}) {
    const json pushed = page->wait_for([](const json& m) { return m.value("fn", "") == "write_status_line"; });
    EXPECT_EQ(pushed["args"], json({line}));
  }

  second.close();
  const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
  while (closed_ == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(server_->open_pages(), 1u);
  server_->write_status_line("after\n");
  first.wait_for([](const json& m) { return m.value("args", json::array()) == json({"after\n"}); });
}

TEST_F(GuiServerTest, ManyClosingPagesGetOneCloseCheckAtATimeAndTheLastSeesThemAllClosed) {
  close_check_pause_ = std::chrono::milliseconds(300);
  start();
  std::vector<std::unique_ptr<BridgeClient>> pages;
  // Each open page holds one of the 24 connections one address may hold.
  for (int i = 0; i < 20; ++i) {
    pages.push_back(std::make_unique<BridgeClient>(port_, own_origin()));
    ASSERT_TRUE(pages.back()->connected()) << pages.back()->refused_reason();
    pages.back()->call("echo");
  }
  for (auto& page : pages) page->close();
  const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
  while (!(server_->open_pages() == 0 && closed_ > 0 && checking_ == 0 && open_after_check_ == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(open_after_check_, 0) << "the last check came after the last close";
  EXPECT_EQ(most_checking_, 1);
  EXPECT_LT(closed_, 20);
}

TEST_F(GuiServerTest, APageFromAnotherSiteCannotOpenTheBridge) {
  start();
  for (const std::string origin : {"http://evil.example", "http://127.0.0.1:1", "null"}) {
    BridgeClient page(port_, origin);
    EXPECT_FALSE(page.connected()) << origin;
  }
  BridgeClient own(port_, own_origin());
  EXPECT_TRUE(own.connected()) << own.refused_reason();
}

TEST_F(GuiServerTest, RequestsFromTheNetworkNeedTheGuiPassword) {
  start();
  // From loopback but addressed by a name that is not this machine's
  // loopback: as a request from the network (or a rebound DNS name) is.
  const std::string network_host = "Host: station7.fire.example:" + std::to_string(port_);
  const HttpAnswer without_password = http_get(url("/"), {network_host});
  EXPECT_EQ(without_password.status, 403);
  EXPECT_THAT(without_password.body, HasSubstr("set gui_password in the [Korvane] section"));

  set_password("Wächter 7");
  const HttpAnswer unauthenticated = http_get(url("/"), {network_host});
  EXPECT_EQ(unauthenticated.status, 401);
  EXPECT_THAT(unauthenticated.headers, HasSubstr("WWW-Authenticate: Basic"));
  // "operator:Wächter 7" and "operator:wrong".
  EXPECT_EQ(http_get(url("/"), {network_host, "Authorization: Basic b3BlcmF0b3I6V8OkY2h0ZXIgNw=="}).status, 200);
  EXPECT_EQ(http_get(url("/"), {network_host, "Authorization: Basic b3BlcmF0b3I6d3Jvbmc="}).status, 401);
  // Loopback needs none.
  EXPECT_EQ(http_get(url("/")).status, 200);
}

TEST_F(GuiServerTest, GuessingTheGuiPasswordIsSlowedAndLoggedButThisMachineIsNotHeldUp) {
  start();
  set_password("Wächter 7");
  const std::string network_host = "Host: station7.fire.example:" + std::to_string(port_);
  const std::string wrong = "Authorization: Basic b3BlcmF0b3I6d3Jvbmc=";  // "operator:wrong"
  const std::string right = "Authorization: Basic b3BlcmF0b3I6V8OkY2h0ZXIgNw==";
  // A first request without credentials is the browser asking; not a guess.
  EXPECT_EQ(http_get(url("/"), {network_host}).status, 401);
  for (int guess = 1; guess <= 6; ++guess) EXPECT_EQ(http_get(url("/"), {network_host, wrong}).status, 401) << guess;
  const HttpAnswer held = http_get(url("/"), {network_host, right});
  EXPECT_EQ(held.status, 429) << "even the right password waits its turn";
  EXPECT_THAT(held.headers, HasSubstr("Retry-After: 1"));
  EXPECT_EQ(http_get(url("/")).status, 200) << "this machine's own pages";
  EXPECT_THAT(console_.str(), HasSubstr("GUI server: 6 wrong GUI passwords in a row from 127.0.0.1: "));

  // After the wait the right password gets in and ends the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the 1-s wait itself
  EXPECT_EQ(http_get(url("/"), {network_host, right}).status, 200);
  EXPECT_EQ(http_get(url("/"), {network_host, wrong}).status, 401);
  EXPECT_EQ(http_get(url("/"), {network_host, right}).status, 200);
}

TEST_F(GuiServerTest, MetricsAreServedAsPrometheusTextUnderThePagesAccessRules) {
  std::atomic<int> scrapes = 0;
  MetricsScrape scrape;
  scrape.version = "korvane";
  scrape.counts.pages = {{"Tone \"1\"", "Engine 5", 2}};
  const std::string text = metrics_exposition(scrape);
  start({}, [&] {
    ++scrapes;
    return text;
  });

  const HttpAnswer answer = http_get(url("/metrics"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.headers, HasSubstr("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
  EXPECT_THAT(answer.headers, HasSubstr("Content-Length: " + std::to_string(text.size()) + "\r\n"));
  EXPECT_EQ(answer.body, text);
  EXPECT_EQ(http_get(url("/metrics"), {}, "POST").status, 405);
  EXPECT_EQ(http_get(url("/metrics/more")).status, 404);
  EXPECT_EQ(scrapes, 1);

  // From the network, as the pages: refused without a GUI password, then
  // only with it; a refused request never reaches the counts.
  const std::string network_host = "Host: station7.fire.example:" + std::to_string(port_);
  const HttpAnswer without_password = http_get(url("/metrics"), {network_host});
  EXPECT_EQ(without_password.status, 403);
  EXPECT_THAT(without_password.body, Not(HasSubstr("korvane_")));
  set_password("Wächter 7");
  EXPECT_EQ(http_get(url("/metrics"), {network_host}).status, 401);
  EXPECT_EQ(http_get(url("/metrics"), {network_host, "Authorization: Basic b3BlcmF0b3I6d3Jvbmc="}).status, 401);
  EXPECT_EQ(scrapes, 1);
  const HttpAnswer with_password =
      http_get(url("/metrics"), {network_host, "Authorization: Basic b3BlcmF0b3I6V8OkY2h0ZXIgNw=="});
  EXPECT_EQ(with_password.status, 200);
  EXPECT_EQ(with_password.body, text);
  EXPECT_EQ(scrapes, 2);
}

TEST_F(GuiServerTest, WithoutMetricsThereIsNoMetricsRoute) {
  start();
  EXPECT_EQ(http_get(url("/metrics")).status, 404);
}

TEST_F(GuiServerTest, WithTlsPagesMetricsAndTheBridgeSpeakHttpsOnlyAndStillNeedThePassword) {
  tls_ = GuiCertificate{scratch_.path() / "gui-certificate.pem", scratch_.path() / "gui-key.pem"};
  make_self_signed_certificate(*tls_, "station7.fire.example");
  const std::string pinned = tls_->certificate.string();
  start({}, [] { return std::string("korvane_up 1\n"); });

  const HttpAnswer page = http_get(url("/index.html"), {}, "GET", pinned);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<h1>Station 7</h1>");
  EXPECT_EQ(http_get(url("/metrics"), {}, "GET", pinned).body, "korvane_up 1\n");
  // Plain HTTP on the same port gets no page, and nothing is served in the clear.
  const HttpAnswer plain = http_get("http://127.0.0.1:" + std::to_string(port_) + "/index.html");
  EXPECT_NE(plain.status, 200);
  EXPECT_THAT(plain.body, Not(HasSubstr("Station 7")));
  // A client that checks the certificate against another one refuses it.
  const GuiCertificate other{scratch_.path() / "other.pem", scratch_.path() / "other-key.pem"};
  make_self_signed_certificate(other, "other.example");
  EXPECT_EQ(http_get(url("/index.html"), {}, "GET", other.certificate.string()).status, 0);

  // Basic authentication and the guess limit work inside TLS as outside.
  set_password("Wächter 7");
  const std::string network_host = "Host: station7.fire.example:" + std::to_string(port_);
  EXPECT_EQ(http_get(url("/"), {network_host}, "GET", pinned).status, 401);
  EXPECT_EQ(http_get(url("/"), {network_host, "Authorization: Basic b3BlcmF0b3I6V8OkY2h0ZXIgNw=="}, "GET", pinned).status,
            200);
  for (int guess = 1; guess <= 6; ++guess) {
    EXPECT_EQ(http_get(url("/"), {network_host, "Authorization: Basic b3BlcmF0b3I6d3Jvbmc="}, "GET", pinned).status,
              401);
  }
  EXPECT_EQ(http_get(url("/"), {network_host}, "GET", pinned).status, 429);

  // The bridge takes the page's https:// Origin only.
  BridgeClient bridge(port_, "https://127.0.0.1", true);
  ASSERT_TRUE(bridge.connected()) << bridge.refused_reason();
  EXPECT_EQ(bridge.call("add", json::array({2, 3.5}))["result"], 5.5);
  BridgeClient clear_origin(port_, "http://127.0.0.1", true);
  EXPECT_FALSE(clear_origin.connected());
}

TEST(GuiPortProbe, StepsUpPastTakenPortsAndSaysSo) {
  // Two taken ports in a row, and the next one free.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int first = SilentPort().port();
    if (first > 65000) continue;
    try {
      SilentPort taken(first);
      SilentPort next(first + 1);
      if (SilentPort(first + 2).port() != first + 2) continue;
      TempDir scratch;
      std::ostringstream console;
      Logger log(console, scratch.path(), now_seconds());
      EXPECT_EQ(probe_gui_port(log, first), first + 2);
      EXPECT_THAT(lines_of(console.str()),
                  ElementsAre("Desired port was in use, trying port " + std::to_string(first + 1) + " instead",
                              "Desired port was in use, trying port " + std::to_string(first + 2) + " instead"));
      console.str("");
      EXPECT_EQ(probe_gui_port(log, first + 2), first + 2);
      EXPECT_EQ(console.str(), "");
      return;
    } catch (const std::runtime_error&) {
      // A neighbour port was taken by someone else: try elsewhere.
    }
  }
  FAIL() << "found no three free ports in a row";
}

}  // namespace
}  // namespace korvane
