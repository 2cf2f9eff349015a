import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Download } from "lucide-react";
import { commands } from "../bindings/commands";
import { useEvent } from "../lib/useEvent";
import { logger } from "../lib/logger";

export function UpdateBanner() {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  useEvent("update-ready", (v) => setVersion(String(v)));

  if (version === null) return null;
  const install = async () => {
    setInstalling(true);
    try {
      const r = await commands.applyUpdate();
      if (r.status === "error") throw r.error;
    } catch (e) {
      logger.error("Update install failed:", e);
      setInstalling(false);
    }
  };
  const btn = "h-8 rounded-lg px-3 text-[13px] font-medium disabled:opacity-50";
  return (
    <div className="fixed bottom-4 left-1/2 z-[9999] flex -translate-x-1/2 items-center gap-3 rounded-xl border border-primary/30 bg-bg-surface px-4 py-3 shadow-lg">
      <Download size={18} className="text-primary" />
      <span className="text-[13px] text-text-primary">{t("common.updateAvailable", { version })}</span>
      <button type="button" className={`${btn} bg-primary text-white`} disabled={installing} onClick={() => void install()}>
        {installing ? "..." : t("common.updateNow")}
      </button>
      <button
        type="button"
        className={`${btn} bg-bg-hover text-text-muted`}
        disabled={installing}
        onClick={() => setVersion(null)}
      >
        {t("common.updateLater")}
      </button>
    </div>
  );
}
