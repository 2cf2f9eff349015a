// Unwrapping helpers over the generated bindings: a `status` "error" becomes a thrown Error
// carrying the core's text.
import { commands, type CommandResult, type Settings } from "../bindings/commands";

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
