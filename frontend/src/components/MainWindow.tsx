import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSettingsStore } from "../stores/settingsStore";
import { useEvent } from "../lib/useEvent";
import { Sidebar } from "./Sidebar";
import { screens } from "./tabs";

function Placeholder({ id }: { id: string }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-2">
      <h1 className="text-[26px] font-bold text-text-primary">{t(`sidebar.${id}`)}</h1>
      <p className="text-text-secondary">{t("common.comingSoon")}</p>
    </div>
  );
}

export function MainWindow() {
  const { t } = useTranslation();
  const [activeTab, setActiveTab] = useState("general");
  const isLoading = useSettingsStore((s) => s.isLoading);
  const loadSettings = useSettingsStore((s) => s.loadSettings);

  useEffect(() => {
    void loadSettings();
  }, [loadSettings]);
  useEvent("settings-changed", () => void loadSettings());
  useEvent("navigate-tab", (id) => setActiveTab(String(id)));

  const Screen = screens[activeTab];
  return (
    <div className="flex h-screen select-none bg-bg-page">
      <Sidebar activeTab={activeTab} onTabChange={setActiveTab} />
      <main className="min-w-0 flex-1 overflow-y-auto" data-tab={activeTab}>
        {isLoading ? (
          <div className="flex h-full items-center justify-center">
            <span className="animate-pulse text-text-secondary">{t("common.loading")}</span>
          </div>
        ) : (
          <div className="flex flex-col gap-8 px-12 py-10">
            {Screen ? <Screen /> : <Placeholder id={activeTab} />}
          </div>
        )}
      </main>
    </div>
  );
}
