/*
 * Strips a52 PCM definitions out of an ALSA configuration tree: the remover scans the "pcm"
 * compound, gathers the compound entries whose "type" string is "a52", then deletes them and
 * returns the count; the global variant first refreshes ALSA's own tree with snd_config_update and
 * applies the remover to it.
 */
#include "detect/alsa_configuration.hpp"

#include <string_view>
#include <vector>

namespace korvane {

namespace {

// False when "type" is missing or is not a string, so only definitions that name a52 count.
bool is_a52_encoder(snd_config_t* definition) {
  snd_config_t* type = nullptr;
  const char* name = nullptr;
  return snd_config_search(definition, "type", &type) == 0 && snd_config_get_string(type, &name) == 0 &&
         std::string_view(name) == "a52";
}

}  // namespace

int remove_playback_only_encoders(snd_config_t* root) {
  snd_config_t* pcms = nullptr;
  // A null root, no "pcm" node or a "pcm" node that is not a compound removes nothing and returns
  // 0.
  if (root == nullptr || snd_config_search(root, "pcm", &pcms) < 0) return 0;
  if (snd_config_get_type(pcms) != SND_CONFIG_TYPE_COMPOUND) return 0;
  // Collected first: deleting while iterating would free the iterator's node.
  std::vector<snd_config_t*> encoders;
  snd_config_iterator_t entry = nullptr;
  snd_config_iterator_t next = nullptr;
  snd_config_for_each(entry, next, pcms) {
    snd_config_t* definition = snd_config_iterator_entry(entry);
    if (snd_config_get_type(definition) == SND_CONFIG_TYPE_COMPOUND && is_a52_encoder(definition)) {
      encoders.push_back(definition);
    }
  }
  for (snd_config_t* encoder : encoders) snd_config_delete(encoder);
  return static_cast<int>(encoders.size());
}

void leave_out_playback_only_encoders() {
  if (snd_config_update() < 0) return;
  remove_playback_only_encoders(snd_config);
}

}  // namespace korvane
