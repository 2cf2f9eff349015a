import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Mic } from "lucide-react";
import { commands } from "../bindings/commands";
import { openUrl } from "../bridge";
import { logger } from "../lib/logger";
import { PRIVACY_POLICY_URL } from "../config";
import { LegalTextModal } from "./LegalTextModal";
import { showToast } from "./Toast";
import { tabs } from "./tabs";

interface LegalText {
  title: string;
  content: string;
  format: "plain" | "markdown";
}

function LegalLinks() {
  const { t } = useTranslation();
  const [shown, setShown] = useState<LegalText | null>(null);

  const openLegal = async (load: typeof commands.getLicenseText, titleKey: string, format: LegalText["format"]) => {
    try {
      const r = await load();
      if (r.status === "ok") {
        setShown({ title: t(titleKey), content: r.data, format });
        return;
      }
      logger.warn("Failed to load license text:", r.error);
    } catch (e) {
      logger.warn("Failed to load license text:", e);
    }
    showToast(t("common.licenseLoadFailed"), "error");
  };

  const link = "block text-left text-[12px] text-text-muted underline hover:text-text-secondary";
  return (
    <div className="flex flex-col gap-1">
      <button
        type="button"
        className={link}
        onClick={() => openUrl(PRIVACY_POLICY_URL).catch((e) => logger.warn("Failed to open privacy policy:", e))}
      >
        {t("common.privacyPolicy")}
      </button>
      <button type="button" className={link} onClick={() => void openLegal(commands.getLicenseText, "common.eula", "plain")}>
        {t("common.eula")}
      </button>
      <button
        type="button"
        className={link}
        onClick={() => void openLegal(commands.getThirdPartyLicenses, "common.thirdPartyLicenses", "markdown")}
      >
        {t("common.thirdPartyLicenses")}
      </button>
      <LegalTextModal
        open={shown !== null}
        title={shown?.title ?? ""}
        content={shown?.content ?? ""}
        format={shown?.format ?? "plain"}
        onClose={() => setShown(null)}
      />
    </div>
  );
}

export function Sidebar(props: { activeTab: string; onTabChange: (id: string) => void }) {
  const { t } = useTranslation();
  const [version, setVersion] = useState("");
  useEffect(() => {
    let alive = true;
    commands
      .getAppVersion()
      .then((r) => {
        if (alive && r.status === "ok") setVersion(r.data);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  return (
    <nav className="flex h-full w-60 min-w-60 flex-col border-r border-border bg-bg-sidebar pt-8">
      <div className="flex items-center gap-2 px-6 pb-8">
        <Mic size={22} className="text-primary" />
        <span className="text-[18px] font-bold tracking-[-0.25px] text-text-primary">Orevani</span>
      </div>
      <div className="flex flex-col gap-[2px] px-3">
        {tabs.map(({ id, i18nKey, icon: Icon }) => {
          const active = id === props.activeTab;
          return (
            <button
              key={id}
              type="button"
              data-tab-id={id}
              aria-current={active ? "page" : undefined}
              onClick={() => props.onTabChange(id)}
              className={`flex h-9 items-center gap-3 rounded-lg px-3 text-[15px] transition-colors ${
                active
                  ? "bg-bg-page font-semibold text-text-primary shadow-sm"
                  : "text-text-secondary hover:bg-bg-hover hover:text-text-primary"
              }`}
            >
              <Icon size={18} />
              <span>{t(i18nKey)}</span>
            </button>
          );
        })}
      </div>
      <div className="mt-auto flex flex-col gap-3 px-6 pb-5">
        <LegalLinks />
        {version && <div className="text-[12px] tracking-[0.125px] text-text-muted">v{version}</div>}
      </div>
    </nav>
  );
}
