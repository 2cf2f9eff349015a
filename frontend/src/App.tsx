import { lazy, Suspense } from "react";

// Each window's page loads only its own screens: the widget, always open, holds none of the
// settings screens' code.
const MainRoute = lazy(() => import("./MainRoute"));
const WidgetWindow = lazy(() => import("./widget/WidgetWindow").then((m) => ({ default: m.WidgetWindow })));

export function App() {
  return <Suspense fallback={null}>{window.location.hash === "#/widget" ? <WidgetWindow /> : <MainRoute />}</Suspense>;
}
