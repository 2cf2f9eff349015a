#pragma once

#include <string_view>

// Every event a page hears, in one list: X(constant, name, payload, doc).
// Emit sites use the constants; the payload is read only by the page's bindings generator
// (ipc/events.cpp), which types each listener from it, so a name and its payload are written
// here once. Payload words: text(), boolean(), f64() and ref(<record>()) of the records declared in
// ipc/record_types.h.
#define OREVANI_EVENTS(X)                                                                                      \
  X(kRecordingStateChanged, "recording-state-changed", ref(recording_state()),                                \
    "The recording state after each change. Core, to every window.")                                         \
  X(kAudioLevel, "audio-level", f64(), "Input level of the latest chunk, 0 to 1, while recording. Core.")     \
  X(kTranscriptionComplete, "transcription-complete", text(), "The output text of a finished dictation. Core.") \
  X(kTranscriptionError, "transcription-error", text(), "The error kind of a failed dictation. Core.")        \
  X(kModelDownloadProgress, "model-download-progress", ref(model_download_progress()),                        \
    "Progress of a model download. Core.")                                                                   \
  X(kModelDownloadCancelled, "model-download-cancelled", text(), "The id of a cancelled model download. Core.") \
  X(kModelExtractionStarted, "model-extraction-started", text(), "The id of a model whose archive unpacks. Core.") \
  X(kModelExtractionFailed, "model-extraction-failed", ref(model_extraction_failure()),                       \
    "A model archive failed to unpack. Core.")                                                               \
  X(kModelExtractionCompleted, "model-extraction-completed", text(), "The id of an unpacked model. Core.")    \
  X(kModelDownloadComplete, "model-download-complete", text(), "The id of a downloaded model. Core.")         \
  X(kModelDeleted, "model-deleted", text(), "The id of a deleted model. Core.")                               \
  X(kModelStateChanged, "model-state-changed", ref(model_state_changed_payload()),                            \
    "The offline engine loaded, failed to load or unloaded a model. Core.")                                  \
  X(kOllamaProgress, "ollama-progress", ref(ollama_progress()),                                               \
    "Progress of the local server's download or of a model pull. Core.")                                     \
  X(kSettingsLoadError, "settings-load-error", text(), "Why the stored settings could not be read. Core.")    \
  X(kSettingsChanged, "settings-changed", ref(setting_key()),                                                 \
    "A setting the tray or the widget menu wrote, by key. Core.")                                            \
  X(kNavigateTab, "navigate-tab", text(), "The tab the main window should show. Core.")                       \
  X(kUpdateReady, "update-ready", text(), "The version of a downloaded, verified update. Core.")              \
  X(kWidgetDisplayPresetChanged, "widget-display-preset-changed", boolean(),                                  \
    "The widget's display range was changed (always true). Settings page, to the widget.")                   \
  X(kWidgetCompactModeChanged, "widget-compact-mode-changed", boolean(),                                      \
    "The widget's compact mode. Settings page, to the widget.")                                              \
  X(kWidgetThemeChanged, "widget-theme-changed", text(), "The widget's theme. Settings page, to the widget.") \
  X(kWindowMoved, "orevani://window-moved", ref(physical_position()),                                         \
    "The window's new outer position in physical pixels. Shell, to that window only.")

namespace orevani::event_names {

#define OREVANI_EVENT_NAME(constant, name, payload, doc) inline constexpr std::string_view constant = name;
OREVANI_EVENTS(OREVANI_EVENT_NAME)
#undef OREVANI_EVENT_NAME

}  // namespace orevani::event_names
