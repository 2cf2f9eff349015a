#pragma once

#include "ipc/registry.h"

namespace orevani::ipc::types {

const TypeDecl& audio_device();
const TypeDecl& recording_state();
const TypeDecl& settings();
const TypeDecl& engine_type();
const TypeDecl& model_info();
const TypeDecl& gpu_info();
const TypeDecl& model_status();
const TypeDecl& history_entry();
const TypeDecl& history_page();
const TypeDecl& ollama_status();
const TypeDecl& user_dictionary_entry();
const TypeDecl& prompt_rule();
const TypeDecl& category_overrides();
const TypeDecl& format_category();
const TypeDecl& hotkey_binding();
const TypeDecl& binding_response();
const TypeDecl& fallback_reason();
const TypeDecl& shortcut_status();

// Event payloads and the settings keys.
const TypeDecl& model_download_progress();
const TypeDecl& model_extraction_failure();
const TypeDecl& model_state_changed_payload();
const TypeDecl& ollama_progress();
const TypeDecl& physical_position();
const TypeDecl& setting_key();

TypeDesc register_history_types(RecordTypeTable& t);
TypeDesc register_user_dictionary_entry(RecordTypeTable& t);
TypeDesc register_prompt_rule(RecordTypeTable& t);
TypeDesc register_format_category_types(RecordTypeTable& t);
TypeDesc register_hotkey_binding(RecordTypeTable& t);
TypeDesc register_binding_response(RecordTypeTable& t);

}  // namespace orevani::ipc::types
