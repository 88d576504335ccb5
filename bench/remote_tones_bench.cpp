// One remote tone load of a county file of 50 tone sets from an HTTP server
// on loopback (the integration tests' file server, a separate python3
// process): fetch, decrypt when a key is given, parse, and the rename over
// tones.cfg. Goal: a start-up or refresh that waits on the network, not on
// Korvane.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "fifty_tone_sets.hpp"
#include "notify/http_fetch.hpp"
#include "support.hpp"
#include "tones/tone_cipher.hpp"
#include "tones/tone_file.hpp"

namespace {

using namespace korvane;
using namespace korvane::test_support;

constexpr const char* KEY = "Secret#1";

class CountyServer {
 public:
  CountyServer() {
    write_file(files_.path() / "county.cfg", bench::fifty_tone_sets());
    write_file(files_.path() / "county.des", encrypt_tone_file(bench::fifty_tone_sets(), KEY));
    server_.emplace("file_server.py", std::vector<std::string>{"--root", files_.path().string()});
  }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + name;
  }

 private:
  TempDir files_;
  std::optional<ServerProcess> server_;
};

void load_remote(benchmark::State& state, const std::string& file, const std::string& key_line) {
  static const CountyServer server;
  TempDir work;
  write_file(work.path() / "remote.cfg", "[Remote]\nURL = " + server.url(file) + "\n" + key_line);
  const RemoteToneFile remote{
      .fetch = [](const std::string& url,
                  const std::string& proxy) { return fetch_file(HttpFetch{.url = url, .proxy = proxy}); },
      .remote_cfg = work.path() / "remote.cfg",
      .temp = work.path() / "temp"};
  std::ostringstream console;
  Logger log(console, work.path(), now_seconds());
  for (auto _ : state) {
    const std::optional<SettingsFile> loaded = readtonefile(log, work.path() / "tones.cfg", remote);
    if (!loaded || loaded->sections().size() != 50) {
      state.SkipWithError("the remote load failed; see the log");
      std::cerr << console.str();
      break;
    }
  }
}

void BM_RemoteLoadPlain(benchmark::State& state) { load_remote(state, "county.cfg", ""); }
BENCHMARK(BM_RemoteLoadPlain)->Unit(benchmark::kMillisecond);

void BM_RemoteLoadEncrypted(benchmark::State& state) {
  load_remote(state, "county.des", std::string("key = ") + KEY + "\n");
}
BENCHMARK(BM_RemoteLoadEncrypted)->Unit(benchmark::kMillisecond);

}  // namespace
