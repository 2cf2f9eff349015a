import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { ja } from "./ja";
import { en } from "./en";

/** "ja" when the web view prefers Japanese, else "en". */
export function browserLanguage(): string {
  const nav = typeof navigator !== "undefined" ? navigator.language || "" : "";
  return nav.startsWith("ja") ? "ja" : "en";
}

i18n.on("languageChanged", (lng) => {
  if (typeof document !== "undefined") document.documentElement.lang = lng;
});

void i18n.use(initReactI18next).init({
  resources: { ja: { translation: ja }, en: { translation: en } },
  lng: browserLanguage(),
  fallbackLng: "en",
  ns: ["translation"],
  defaultNS: "translation",
  // React escapes what it renders; escaping here would show "&#x2F;" for "/".
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
  showSupportNotice: false,
});

if (typeof document !== "undefined") document.documentElement.lang = i18n.language;

/** Switches the display language; resolves once every text follows. */
export async function changeLanguage(lng: string): Promise<void> {
  await i18n.changeLanguage(lng);
}

export default i18n;
