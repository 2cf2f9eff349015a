#pragma once

// Build options shared by the one translation unit that compiles miniaudio and by every file
// that includes its header, so both see the same structures. PulseAudio (PipeWire serves it too),
// then ALSA for a desktop without a sound server.
#define MA_ENABLE_ONLY_SPECIFIC_BACKENDS
#define MA_ENABLE_PULSEAUDIO
#define MA_ENABLE_ALSA
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#define MA_NO_FLAC
