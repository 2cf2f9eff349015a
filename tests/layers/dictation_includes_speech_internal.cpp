// Compiled against the dictation library by the test layers.internal_include_fails, which expects
// the build to fail: one feature sees another only through its face.
#include "speech/speech.h"
#include "speech/internal/whisper_engine.h"
