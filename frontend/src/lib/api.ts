// Unwrapping helpers over the generated bindings: a `status` "error" becomes a thrown Error
// carrying the core's text.
import { invoke } from "../bridge";
import { commands, type CommandResult, type GpuInfo, type ModelInfo, type OllamaStatus, type Settings } from "../bindings/commands";

function unwrap<T>(r: CommandResult<T>): T {
  if (r.status === "error") throw new Error(r.error);
  return r.data;
}

export function fetchSettings(): Promise<CommandResult<Settings>> {
  return commands.getSettings();
}

export async function saveSettingValue(key: string, valueJson: string): Promise<void> {
  unwrap(await commands.updateSetting(key, valueJson));
}

export async function validateOpenAiKey(key: string): Promise<boolean> {
  return unwrap(await commands.validateApiKey(key));
}

export async function saveOpenAiKey(key: string): Promise<void> {
  unwrap(await commands.setApiKey(key));
}

export function hasOpenAiKey(): Promise<boolean> {
  return commands.getApiKeyExists();
}

export async function validateGeminiKey(key: string): Promise<boolean> {
  return unwrap(await commands.validateGeminiApiKey(key));
}

export async function saveGeminiKey(key: string): Promise<void> {
  unwrap(await commands.setGeminiApiKey(key));
}

export function hasGeminiKey(): Promise<boolean> {
  return commands.getGeminiApiKeyExists();
}

export async function listModels(): Promise<ModelInfo[]> {
  return unwrap(await commands.listModels());
}

/** Resolves when the download has ended. */
export async function downloadModel(modelId: string): Promise<void> {
  unwrap(await commands.downloadModel(modelId));
}

export async function cancelModelDownload(): Promise<void> {
  unwrap(await commands.cancelModelDownload());
}

export async function deleteModel(modelId: string): Promise<void> {
  unwrap(await commands.deleteModel(modelId));
}

export async function detectGpu(): Promise<GpuInfo> {
  return unwrap(await commands.detectGpu());
}

// The local server's commands are called by name; a failure rejects with the core's text.

export function ollamaGetStatus(): Promise<OllamaStatus> {
  return invoke("ollama_get_status");
}

/** Downloads, unpacks and starts the server. */
export function ollamaDownloadBinary(): Promise<void> {
  return invoke("ollama_download_binary");
}

export function ollamaPullModel(modelName: string): Promise<void> {
  return invoke("ollama_pull_model", { modelName });
}

export function ollamaCancelOperation(): Promise<void> {
  return invoke("ollama_cancel_operation");
}
