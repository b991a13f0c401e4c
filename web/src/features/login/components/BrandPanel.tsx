import { useTranslation } from "react-i18next";
import { appVersion } from "../../../lib/settings";

// The agents the client connects, as small chips floating over the brand panel.
const CHIPS = ["Codex", "Claude Code", "Gemini CLI", "Kimi Code", "Claude", "Codex CLI"];

export function BrandPanel() {
  const { t } = useTranslation();
  return (
    <aside className="brandPanel">
      <div className="brandPanel__top">
        <img className="brandPanel__mark" src="./brand/mark-white.svg" alt="" width={28} height={28} />
        <span className="wordmark wordmark--light">Larkspan</span>
      </div>
      <div className="brandPanel__center">
        <p className="brandPanel__tagline">{t("brand.tagline")}</p>
        <div className="chipCloud" aria-hidden="true">
          {CHIPS.map((name) => (
            <span key={name} className="agentChip">
              <span className="agentChip__dot" />
              {name}
            </span>
          ))}
        </div>
      </div>
      <div className="brandPanel__foot">v{appVersion()}</div>
    </aside>
  );
}
