// Codex's model scene, chosen before it connects.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../../../../components/Dialog";
import { localizedPair } from "../../../../i18n";
import { dispatch } from "../../flows/actions";
import { sceneModel, type SceneChoice } from "../../flows/connect";
import { scene } from "../../profiles/profiles";
import { closeDialog, type Dialogs } from "../../state/hubStore";

export function SceneDialog({ agentId, selected: initial }: NonNullable<Dialogs["scene"]>) {
  const { t } = useTranslation();
  const [selected, setSelected] = useState<SceneChoice>(initial);
  const domestic = scene("pellora-domestic");
  const options: Array<{ key: SceneChoice; name: string; detail: string }> = [
    { key: "pellora-gpt", name: t("connectSceneModal.sceneLarkspanGpt"), detail: t("modelSeriesModal.seriesGptDetail") },
    {
      key: "pellora-domestic",
      name: localizedPair(domestic?.label) || t("connectSceneModal.sceneLarkspanDomestic"),
      detail: localizedPair(domestic?.description) || t("connectSceneModal.sceneLarkspanDomesticDetail"),
    },
  ];
  const close = () => closeDialog("scene");
  const confirm = () => {
    close();
    void dispatch(agentId, sceneModel(selected), selected);
  };
  return (
    <Dialog title={t("connectSceneModal.title")} onClose={close} className="hubDialog sceneDialog">
      <div className="sceneOptions" role="radiogroup" aria-label={t("connectSceneModal.title")}>
        {options.map((option) => (
          <label key={option.key} className={`sceneOption${selected === option.key ? " is-selected" : ""}`}>
            <input
              type="radio"
              name="scene"
              value={option.key}
              checked={selected === option.key}
              onChange={() => setSelected(option.key)}
            />
            <span className="sceneOption__text">
              <span className="sceneOption__name">{option.name}</span>
              <span className="sceneOption__detail">{option.detail}</span>
            </span>
          </label>
        ))}
      </div>
      <p className="dialogHint">{t("connectSceneModal.hint")}</p>
      <DialogActions
        actions={[
          { label: t("modal.cancel"), kind: "ghost", onClick: close },
          { label: t("connectSceneModal.confirm"), kind: "primary", onClick: confirm },
        ]}
      />
    </Dialog>
  );
}
