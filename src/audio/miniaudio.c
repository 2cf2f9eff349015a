// The audio library's implementation, compiled once.
#include "audio/miniaudio_config.h"
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
