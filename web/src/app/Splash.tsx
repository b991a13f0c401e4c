import { useTranslation } from "react-i18next";
import { startWindowDrag } from "../lib/windowChrome";
import "./texts";

export function Splash() {
  const { t } = useTranslation();
  return (
    <main className="splash" aria-busy="true" onMouseDown={startWindowDrag}>
      <h1 className="wordmark splash__name">Larkspan</h1>
      <div className="splash__spinner" role="progressbar" aria-label={t("appExtra.loading")} />
    </main>
  );
}
