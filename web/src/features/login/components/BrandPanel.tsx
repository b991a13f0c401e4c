import { m, useReducedMotion } from "motion/react";
import { useTranslation } from "react-i18next";

// The agents the client connects, as small chips floating over the brand panel.
const CHIPS = ["Codex", "Claude Code", "Gemini CLI", "Kimi Code", "Claude", "Codex CLI"];

export function BrandPanel() {
  const { t } = useTranslation();
  const reduced = useReducedMotion();
  return (
    <aside className="brandPanel">
      <div className="brandPanel__top">
        <img className="brandPanel__mark" src="./brand/mark-white.svg" alt="" width={28} height={28} />
        <span className="wordmark wordmark--light">Larkspan</span>
      </div>
      <div className="brandPanel__center">
        <p className="brandPanel__tagline">{t("brand.tagline")}</p>
        <div className="chipCloud" aria-hidden="true">
          {CHIPS.map((name, index) => (
            <m.span
              key={name}
              className="agentChip"
              initial={reduced ? false : { opacity: 0, y: 12 }}
              animate={
                reduced
                  ? { opacity: 1 }
                  : { opacity: 1, y: [0, -6, 0], transition: { y: { duration: 4 + index * 0.4, repeat: Infinity, ease: "easeInOut", delay: index * 0.3 }, opacity: { duration: 0.4, delay: index * 0.08 } } }
              }
            >
              <span className="agentChip__dot" style={{ ["--hue" as string]: `${220 + index * 22}` }} />
              {name}
            </m.span>
          ))}
        </div>
      </div>
      <div className="brandPanel__foot">v0.2.39</div>
    </aside>
  );
}
