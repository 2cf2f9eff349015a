import { useTranslation } from "react-i18next";
import { MainWindow } from "./components/MainWindow";
import { ToastHost, showToast } from "./components/Toast";
import { ConfirmDialog } from "./components/ConfirmDialog";
import { UpdateBanner } from "./components/UpdateBanner";
import { WidgetWindow } from "./widget/WidgetWindow";
import { useEvent } from "./lib/useEvent";

function MainRoute() {
  const { t } = useTranslation();
  useEvent<string>("settings-load-error", (error) => {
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

export function App() {
  return window.location.hash === "#/widget" ? <WidgetWindow /> : <MainRoute />;
}
