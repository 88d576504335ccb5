// What ALSA's configuration offers PortAudio to list. Listing opens every
// PCM the configuration defines; opening the S/PDIF AC-3 encoder ("type
// a52") loads a video codec library with its own dependencies, about 10 MB
// that stay mapped for the life of the process. It only plays, so no
// capture can use it, and it is left out before PortAudio lists.
#pragma once

#include <alsa/asoundlib.h>

namespace korvane {

// Deletes the PCM definitions of type a52 under `root`'s "pcm" node; returns
// how many.
int remove_playback_only_encoders(snd_config_t* root);

// The same for ALSA's global configuration, read first when it has not been
// (or was changed on disk). Does nothing when it cannot be read: PortAudio
// reports that itself.
void leave_out_playback_only_encoders();

}  // namespace korvane
