// The hub's dialogs, one file each over the shared Dialog; each shows while its state is set.
import { useHub } from "../../state/hubStore";
import { ClaudeGuideDialog } from "./ClaudeGuideDialog";
import { DiagnoseDialog } from "./DiagnoseDialog";
import { DisconnectDialog } from "./DisconnectDialog";
import { DisconnectedDialog } from "./DisconnectedDialog";
import { FailureDialog } from "./FailureDialog";
import { SceneDialog } from "./SceneDialog";
import { SuccessDialog } from "./SuccessDialog";
import { TryDialog } from "./TryDialog";
import "../../texts";

export function HubDialogs() {
  const dialogs = useHub((s) => s.dialogs);
  return (
    <>
      {dialogs.scene ? <SceneDialog {...dialogs.scene} /> : null}
      {dialogs.success ? <SuccessDialog {...dialogs.success} /> : null}
      {dialogs.failure ? <FailureDialog {...dialogs.failure} /> : null}
      {dialogs.disconnect ? <DisconnectDialog {...dialogs.disconnect} /> : null}
      {dialogs.disconnected ? <DisconnectedDialog {...dialogs.disconnected} /> : null}
      {dialogs.diagnose ? <DiagnoseDialog {...dialogs.diagnose} /> : null}
      {dialogs.claudeGuide ? <ClaudeGuideDialog {...dialogs.claudeGuide} /> : null}
      {dialogs.tryAgent ? <TryDialog {...dialogs.tryAgent} /> : null}
    </>
  );
}
