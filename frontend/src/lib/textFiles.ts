// Import and export of text files: the web view's file chooser in, `save_text_file` out.
import type { ChangeEvent } from "react";
import { commands } from "../bindings/commands";
import { showToast } from "../components/Toast";
import i18n from "../i18n";
import { logger } from "./logger";

/** The chosen file; the input is emptied at once so that the same file can be chosen again. */
export function takeChosenFile(e: ChangeEvent<HTMLInputElement>): File | null {
  const file = e.target.files?.[0] ?? null;
  e.target.value = "";
  return file;
}

/** The file's text read as UTF-8, or null after logging a read error. */
export function readFileText(file: File): Promise<string | null> {
  return new Promise((resolve) => {
    const failed = (e: unknown) => {
      logger.error("Failed to read file:", e);
      resolve(null);
    };
    try {
      const reader = new FileReader();
      reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : "");
      reader.onerror = () => failed(reader.error);
      reader.readAsText(file, "UTF-8");
    } catch (e) {
      failed(e);
    }
  });
}

/** One rule per line: CRLF and LF alike, every line trimmed, blank lines dropped. */
export function splitRuleLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** The rules file: one rule per line, LF between them, no line end after the last. */
export function joinRuleLines(contents: string[]): string {
  return contents.join("\n");
}

/** Tells the user that an export failed, with the core's text. */
export function showExportFailed(error: unknown): void {
  showToast(i18n.t("common.exportFailed", { error: String(error) }), "error");
}

/** Offers `content` for saving as a .csv file; a failure is shown, a cancelled dialog is not. */
export async function saveCsvFile(defaultName: string, content: string): Promise<void> {
  try {
    const r = await commands.saveTextFile(defaultName, content, "CSV", ["csv"]);
    if (r.status === "ok") return;
    logger.error("File save failed:", r.error);
    showExportFailed(r.error);
  } catch (e) {
    logger.error("File save failed:", e);
    showExportFailed(e instanceof Error ? e.message : e);
  }
}
