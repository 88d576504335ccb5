// "Send a test notice": one test event (never a page, see PageEventKind)
// to every target of a kind of page channel that the settings in force set
// up, each attempted once, with its result for the operator. No retries and
// no outbox: the operator sees at once what each target answered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "notify/page_event.hpp"

namespace korvane {

class MqttStation;

struct TestNoticeResult {
  std::string target;  // the channel's name, with no secret in it
  bool accepted = false;
  std::string detail;
};

// The test event of the instance that `settings` name, sent at `now`.
PageEvent test_event(const Settings& settings, double now);

// Sends the test event to each target of `channel`: "webhook" (each of
// `webhook_urls`), "mqtt" (the broker of `mqtt`, when the settings name
// one) or "push" (each push service set up). Fails with Failure for another
// channel. None set up: no results.
std::vector<TestNoticeResult> send_test_notices(std::string_view channel, const Settings& settings,
                                                const std::vector<std::string>& webhook_urls, MqttStation* mqtt);

}  // namespace korvane
