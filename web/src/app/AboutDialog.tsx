import { useTranslation } from "react-i18next";
import { Dialog } from "../components/Dialog";
import { setAboutOpen } from "../lib/shell";

export function AboutDialog() {
  const { t } = useTranslation();
  return (
    <Dialog title={t("account.about")} onClose={() => setAboutOpen(false)} className="aboutDialog">
      <p className="aboutDialog__sub">{t("about.sub")}</p>
      <section>
        <h3>{t("about.whatTitle")}</h3>
        <p>{t("about.whatBody")}</p>
      </section>
      <section>
        <h3>{t("about.coreTitle")}</h3>
        <ul>
          <li>{t("about.core1")}</li>
          <li>{t("about.core2")}</li>
          <li>{t("about.core3")}</li>
        </ul>
      </section>
      <section>
        <h3>{t("about.entTitle")}</h3>
        <p>{t("about.entBody")}</p>
      </section>
    </Dialog>
  );
}
