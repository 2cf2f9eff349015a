import { useTranslation } from "react-i18next";
import { MainWindow } from "./components/MainWindow";
import { ToastHost, showToast } from "./components/Toast";
import { ConfirmDialog } from "./components/ConfirmDialog";
import { UpdateBanner } from "./components/UpdateBanner";
import { useEvent } from "./lib/useEvent";

export default function MainRoute() {
  const { t } = useTranslation();
  useEvent("settings-load-error", (error) => {
    showToast(t("common.settingsLoadFailed", { error }), "error");
  });
  return (
    <>
      <MainWindow />
      <ToastHost />
      <ConfirmDialog />
      <UpdateBanner />
    </>
  );
}
