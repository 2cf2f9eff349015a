// Unwrapping helpers over the generated bindings: a `status` "error" becomes a thrown Error
// carrying the core's text.
import {
  commands,
  type CommandResult,
  type GpuInfo,
  type ModelInfo,
  type OllamaStatus,
  type SettingKey,
  type Settings,
} from "../bindings/commands";

function unwrap<T>(r: CommandResult<T>): T {
  if (r.status === "error") throw new Error(r.error);
  return r.data;
}

export function fetchSettings(): Promise<CommandResult<Settings>> {
  return commands.getSettings();
}

export async function saveSettingValue(key: SettingKey, valueJson: string): Promise<void> {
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

// The local server's commands reject with the core's text itself (a string), as a call by name does.
function dataOrText<T>(r: CommandResult<T>): T {
  if (r.status === "error") throw r.error;
  return r.data;
}

export async function ollamaGetStatus(): Promise<OllamaStatus> {
  return dataOrText(await commands.ollamaGetStatus());
}

/** Downloads, unpacks and starts the server. */
export async function ollamaDownloadBinary(): Promise<void> {
  dataOrText(await commands.ollamaDownloadBinary());
}

export async function ollamaPullModel(modelName: string): Promise<void> {
  dataOrText(await commands.ollamaPullModel(modelName));
}

export async function ollamaCancelOperation(): Promise<void> {
  dataOrText(await commands.ollamaCancelOperation());
}
