// After a disconnect: what the user has back, which files need a look, and, for a desktop
// agent, a restart for it to take effect.
import { useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../../../../components/Dialog";
import { launch } from "../../flows/actions";
import { restartName } from "../../flows/disconnect";
import type { OverriddenNote, RestoreNote } from "../../restoreReport";
import { closeDialog, type Dialogs } from "../../state/hubStore";
import { DialogWarning } from "./DialogWarning";

const noteKey = (outcome: RestoreNote["outcome"]) => `hubExtra.note${outcome[0].toUpperCase()}${outcome.slice(1)}`;

function NoteLines({ note }: { note: RestoreNote }) {
  const { t } = useTranslation();
  return (
    <>
      <p>{t(noteKey(note.outcome), { file: note.path })}</p>
      {note.keptAt ? <p className="restoreKeptAt">{t("hubExtra.noteKeptAt", { path: note.keptAt })}</p> : null}
    </>
  );
}

function OverriddenLine({ note }: { note: OverriddenNote }) {
  const { t } = useTranslation();
  const keys = note.keys.join(", ");
  return (
    <p data-testid="restore-overridden">
      {note.keptAt
        ? t("hubExtra.noteOverridden", { keys, path: note.keptAt })
        : t("hubExtra.noteOverriddenNoCopy", { keys, file: note.path })}
    </p>
  );
}

export function DisconnectedDialog({ agentId, needsRestart, report }: NonNullable<Dialogs["disconnected"]>) {
  const { t } = useTranslation();
  const close = () => closeDialog("disconnected");
  const name = restartName(agentId);
  // A deleted file came back as it was: worth knowing, nothing to do.
  const told = report.notes.filter((note) => note.outcome === "deletedWhileConnected");
  const warned = report.notes.filter((note) => note.outcome !== "deletedWhileConnected");
  return (
    <Dialog title={t("banner.disconnectedTitle")} onClose={close} className="hubDialog">
      <p className="dialogLead">{needsRestart ? t("disconnect.needsRestartText", { name }) : t("disconnect.doneText")}</p>
      {warned.length > 0 || report.overridden.length > 0 ? (
        <DialogWarning testId="restore-notes">
          {warned.map((note) => (
            <NoteLines key={note.path} note={note} />
          ))}
          {report.overridden.map((note) => (
            <OverriddenLine key={`overridden:${note.path}`} note={note} />
          ))}
        </DialogWarning>
      ) : null}
      {/* Each note already says what came back. */}
      {report.restored && !report.nothing && report.notes.length === 0 ? (
        <p className="dialogHint">{t("hubExtra.restoredNote")}</p>
      ) : null}
      {report.keptChanges > 0 ? (
        <p className="dialogHint" data-testid="restore-kept">
          {t("hubExtra.keptChanges", { count: report.keptChanges })}
        </p>
      ) : null}
      {told.map((note) => (
        <p className="dialogHint" key={note.path}>
          {t(noteKey(note.outcome), { file: note.path })}
        </p>
      ))}
      <DialogActions
        actions={[
          { label: t("modal.gotIt"), kind: needsRestart ? "ghost" : "primary", onClick: close },
          needsRestart && {
            label: t("disconnect.restartAgent", { name }),
            kind: "primary",
            onClick: () => {
              close();
              void launch(agentId, "disconnect_restart_prompt");
            },
          },
        ]}
      />
    </Dialog>
  );
}
