import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Eye, EyeOff } from "lucide-react";
import { Button, SettingRow } from "../components/controls";
import { showToast } from "../components/Toast";
import { logger } from "../lib/logger";

/** The stored key is never read back; the box shows this whatever its length. */
export const KEY_BULLETS = "•".repeat(20);

export interface KeyService {
  label: string;
  placeholder: string;
  validate: (key: string) => Promise<boolean>;
  save: (key: string) => Promise<void>;
  /** Log texts, e.g. "API key validation failed:". */
  validateFailedLog: string;
  saveFailedLog: string;
}

/**
 * One API key: typed, checked against its service and stored; a stored key shows as bullets
 * until Edit. `stored` is null until the existence read answers; `onSaved` reads it again.
 */
export function ApiKeyRow(props: { service: KeyService; stored: boolean | null; onSaved: () => void }) {
  const { t } = useTranslation();
  const { service } = props;
  const [editing, setEditing] = useState(false);
  const [input, setInput] = useState("");
  const [plain, setPlain] = useState(false);
  const [verifying, setVerifying] = useState(false);
  const [changed, setChanged] = useState(false);

  const trimmed = input.trim();
  const reset = (nextEditing: boolean) => {
    setEditing(nextEditing);
    setInput("");
    setChanged(false);
    setPlain(false);
  };

  const verify = async () => {
    if (!trimmed || verifying) return;
    setVerifying(true);
    try {
      const valid = await service.validate(trimmed);
      showToast(t(valid ? "common.apiKeyValid" : "common.apiKeyInvalid"), valid ? "success" : "error");
    } catch (e) {
      logger.error(service.validateFailedLog, e);
      showToast(t("common.apiKeyValidationFailed", { error: String(e) }), "error");
    } finally {
      setVerifying(false);
    }
  };

  const save = async () => {
    if (!trimmed) return;
    try {
      await service.save(trimmed);
      setEditing(false);
      setChanged(false);
      setPlain(false);
      props.onSaved();
    } catch (e) {
      logger.error(service.saveFailedLog, e);
    }
  };

  let control;
  if (props.stored === true && !editing) {
    control = (
      <div className="flex w-full gap-2">
        <div
          data-testid="key-bullets"
          className="flex h-9 min-w-0 flex-1 items-center rounded-[4px] border border-border bg-bg-surface px-3 font-mono text-[14px] text-text-secondary"
        >
          {KEY_BULLETS}
        </div>
        <Button onClick={() => reset(true)}>{t("common.edit")}</Button>
      </div>
    );
  } else {
    control = (
      <div className="flex w-full flex-col gap-2">
        <div className="relative w-full">
          <input
            type={plain ? "text" : "password"}
            value={input}
            placeholder={service.placeholder}
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => {
              setInput(e.target.value);
              if (editing) setChanged(true);
            }}
            className="h-9 w-full rounded-[4px] border border-border bg-bg-input pl-3 pr-9 font-mono text-[14px] text-text-primary outline-none transition-colors placeholder:text-text-muted hover:border-primary/40 focus:border-primary"
          />
          <button
            type="button"
            data-testid="key-visibility"
            aria-pressed={plain}
            onClick={() => setPlain(!plain)}
            className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-1 text-text-muted hover:text-text-primary"
          >
            {plain ? <Eye size={14} data-icon="eye" /> : <EyeOff size={14} data-icon="eye-off" />}
          </button>
        </div>
        <div className="flex justify-end gap-2">
          <Button disabled={!trimmed || verifying} onClick={() => void verify()}>
            {verifying ? "..." : t("common.verify")}
          </Button>
          <Button variant="primary" disabled={!trimmed || (editing && !changed)} onClick={() => void save()}>
            {t("common.save")}
          </Button>
          {editing && <Button onClick={() => reset(false)}>{t("common.cancel")}</Button>}
        </div>
      </div>
    );
  }

  return <SettingRow label={service.label}>{control}</SettingRow>;
}
