// Which push services a page goes to, as config.cfg sets them up and its
// tone set names them, and the priorities a tone set may give; the test
// notice that the settings page sends.
#include "notify/push_presets.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "notify/test_notice.hpp"

namespace korvane {
namespace {

Settings all_set_up() {
  Settings settings;
  settings.pushover_token = "azGDORePK8gMaC0QOYAMyEEuzJnyUi";
  settings.pushover_user = "uQiRzpo4DXghDmr9QzzfQu27cmVRsG";
  settings.ntfy_topic = "wache-sued-7";
  settings.telegram_bot_token = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
  settings.telegram_chat_id = "-1001234567890";
  settings.discord_webhook_url = "https://discord.com/api/webhooks/1/abc";
  return settings;
}

std::vector<std::string_view> names(const std::vector<PushService>& services) {
  std::vector<std::string_view> listed;
  for (const PushService service : services) listed.push_back(push_service_name(service));
  return listed;
}

TEST(PushPresets, AServiceIsSetUpOnceItsCredentialsAreAllGiven) {
  EXPECT_TRUE(push_services_set_up(Settings{}).empty());
  EXPECT_EQ(names(push_services_set_up(all_set_up())),
            (std::vector<std::string_view>{"pushover", "ntfy", "telegram", "discord"}));
  Settings half = all_set_up();
  half.pushover_user.clear();
  half.telegram_chat_id.clear();
  EXPECT_EQ(names(push_services_set_up(half)), (std::vector<std::string_view>{"ntfy", "discord"}));
}

TEST(PushPresets, ATonesSetsListChoosesAmongTheServicesSetUp) {
  Settings settings = all_set_up();
  settings.discord_webhook_url.clear();
  const std::pair<std::string, std::vector<std::string_view>> cases[] = {
      {"", {"pushover", "ntfy", "telegram"}},
      {"  ", {"pushover", "ntfy", "telegram"}},
      {"none", {}},
      {"ntfy", {"ntfy"}},
      {" telegram , pushover ", {"pushover", "telegram"}},
      {"discord", {}},  // named, but not set up
      {"Pushover, slack", {}},
      {"ntfy,ntfy", {"ntfy"}},
  };
  for (const auto& [list, expected] : cases) EXPECT_EQ(names(push_services_of(list, settings)), expected) << list;
}

TEST(PushPresets, PushoverTakesNoRecordingAndEveryServiceTheFoundPage) {
  for (const PushService service :
       {PushService::pushover, PushService::ntfy, PushService::telegram, PushService::discord}) {
    EXPECT_TRUE(takes_event(service, PageEventKind::found));
    EXPECT_EQ(takes_event(service, PageEventKind::recorded), service != PushService::pushover);
    EXPECT_EQ(push_service_named(push_service_name(service)), service);
    EXPECT_EQ(PAGE_CHANNEL_NAMES[static_cast<std::size_t>(channel_kind(service))], push_service_name(service));
  }
  EXPECT_EQ(push_service_named("Pushover"), std::nullopt);
}

TEST(PushPresets, ATonesSetsPriorityIsTakenOnlyInItsServicesRange) {
  const struct {
    PushService service;
    const char* text;
    std::optional<int> priority;
    bool problem;
  } cases[] = {
      {PushService::pushover, "", std::nullopt, false},
      {PushService::pushover, " -2 ", -2, false},
      {PushService::pushover, "2", 2, false},
      {PushService::pushover, "3", std::nullopt, true},
      {PushService::pushover, "1.5", std::nullopt, true},
      {PushService::pushover, "high", std::nullopt, true},
      {PushService::ntfy, "5", 5, false},
      {PushService::ntfy, "0", std::nullopt, true},
      {PushService::ntfy, "99999999999", std::nullopt, true},
  };
  for (const auto& [service, text, priority, problem] : cases) {
    const ToneSetPriority read = tone_set_priority(service, text);
    EXPECT_EQ(read.priority, priority) << text;
    EXPECT_EQ(!read.problem.empty(), problem) << text << ": " << read.problem;
  }
}

TEST(PushPresets, ChannelsNameTheirServiceAndNoSecret) {
  const Settings settings = all_set_up();
  for (const PushService service : push_services_set_up(settings)) {
    const std::string name = push_channel(service, settings)->name();
    EXPECT_EQ(name.rfind(std::string(push_service_name(service)), 0), 0u) << name;
    for (const std::string& secret : {settings.pushover_token, settings.pushover_user, settings.ntfy_topic,
                                      settings.telegram_bot_token, std::string("abc")})
      EXPECT_EQ(name.find(secret), std::string::npos) << name;
  }
}

TEST(TestNotice, IsATestEventNeverAPageAndOnlyKnownChannelsAreTried) {
  Settings settings;
  settings.instance_id = "Wache 7";
  const PageEvent event = test_event(settings, 1714567890.9);
  EXPECT_EQ(event_name(event.kind), "test");
  EXPECT_EQ(event_json(event)["event"], "test");
  EXPECT_NE(event.description.find("not a page"), std::string::npos);
  EXPECT_NE(event.description.find("Wache 7"), std::string::npos);
  EXPECT_EQ(push_notice(event).title.rfind("Test: ", 0), 0u) << "a phone shows it as a test";

  EXPECT_TRUE(send_test_notices("webhook", settings, {}, nullptr).empty()) << "nothing set up, nothing sent";
  EXPECT_TRUE(send_test_notices("mqtt", settings, {}, nullptr).empty());
  EXPECT_TRUE(send_test_notices("push", settings, {}, nullptr).empty());
  EXPECT_THROW(send_test_notices("fax", settings, {}, nullptr), Failure);
}

}  // namespace
}  // namespace korvane
