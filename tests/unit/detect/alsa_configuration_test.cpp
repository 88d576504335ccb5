/*
 * Tests remove_playback_only_encoders, which deletes the pcm definitions whose top-level type is
 * a52 from a parsed ALSA configuration tree and returns how many it deleted. The helpers parse
 * text into a tree freed by snd_config_delete and list the names under its pcm node.
 */
#include "detect/alsa_configuration.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace korvane {
namespace {

struct ConfigDeleter {
  void operator()(snd_config_t* config) const { snd_config_delete(config); }
};
using Config = std::unique_ptr<snd_config_t, ConfigDeleter>;

// Parse errors are reported as test failures; the tree is returned in any case.
Config parsed(const std::string& text) {
  snd_config_t* top = nullptr;
  EXPECT_EQ(snd_config_top(&top), 0);
  snd_input_t* input = nullptr;
  EXPECT_EQ(snd_input_buffer_open(&input, text.data(), static_cast<ssize_t>(text.size())), 0);
  EXPECT_EQ(snd_config_load(top, input), 0);
  snd_input_close(input);
  return Config(top);
}

std::set<std::string> pcm_names(snd_config_t* root) {
  std::set<std::string> names;
  snd_config_t* pcms = nullptr;
  // A tree with no pcm node gives an empty set.
  if (snd_config_search(root, "pcm", &pcms) < 0) return names;
  snd_config_iterator_t entry = nullptr;
  snd_config_iterator_t next = nullptr;
  snd_config_for_each(entry, next, pcms) {
    const char* id = nullptr;
    snd_config_get_id(snd_config_iterator_entry(entry), &id);
    names.insert(id);
  }
  return names;
}

TEST(PlaybackOnlyEncoders, OnlyDefinitionsOfTypeA52AreRemovedWhateverTheirName) {
  // The packaged encoder as Debian defines it (with arguments), one of the
  // operator's own, and devices that capture: a plugin, an alias string and
  // a definition whose "type" sits deeper than its top.
  const Config config = parsed(R"(
    pcm.a52 {
      @args [ CARD ]
      @args.CARD { type integer default 0 }
      type a52
      card $CARD
    }
    pcm.receiver_ac3 { type a52 card 1 }
    pcm.pulse { type pulse }
    pcm.radio "hw:1,0"
    pcm.mic { type plug slave { pcm "hw:0" type a52 } }
    ctl.a52 { type hw card 0 }
  )");
  // a52 and receiver_ac3 go; mic's nested "type a52" and ctl.a52 stay.
  EXPECT_EQ(remove_playback_only_encoders(config.get()), 2);
  EXPECT_EQ(pcm_names(config.get()), (std::set<std::string>{"pulse", "radio", "mic"}));
  // A second pass finds nothing left to delete.
  EXPECT_EQ(remove_playback_only_encoders(config.get()), 0);
}

TEST(PlaybackOnlyEncoders, AConfigurationWithoutPcmsIsLeftAlone) {
  const Config config = parsed("ctl.mixer { type hw card 0 }\n");
  EXPECT_EQ(remove_playback_only_encoders(config.get()), 0);
  // A null tree also gives 0.
  EXPECT_EQ(remove_playback_only_encoders(nullptr), 0);
}

}  // namespace
}  // namespace korvane
