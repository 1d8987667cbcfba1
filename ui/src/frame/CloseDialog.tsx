import { shown } from "../lib/machineText";
import { useRef } from "react";
import { useStore } from "../lib/store";
import { closeWindow } from "../bridge";
import { UPGRADE_GOES_ON_TEXT, UPGRADE_GOES_ON_TITLE, upgradeActivity, upgradeRunning } from "../shared/upgrades/upgradeActivity";
import { ModalDialog } from "../widgets/ModalDialog";
import { exitApp, minimizeToTrayAndRemember } from "./actions";
import { frame } from "./state";

export function CloseDialog() {
  const first = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  // Without a notification area there is no tray to go to; the safe choice takes the focus.
  const withoutTray = useStore(frame, (state) => state.closeWithoutTray);
  const upgrading = useStore(upgradeActivity, upgradeRunning);
  const cancel = () => frame.set({ closeDialog: false });
  return (
    <ModalDialog labelledBy="close-dialog-title" onClose={cancel} initialFocus={withoutTray ? cancelButton : first}>
      <div className="eyebrow">FINALIZAR OU MINIMIZAR</div>
      <h2 id="close-dialog-title" className="modal__title">
        Você quer fechar mesmo ou quer ir para o tray icon?
      </h2>
      <p className="modal__text">
        Ao ir para o tray icon, o Ondra continuará em execução na bandeja do sistema (no canto direito da barra de
        tarefas, junto aos ícones de internet e volume).
      </p>
      {upgrading && (
        <p className="modal__text" role="note">
          <strong>{shown(UPGRADE_GOES_ON_TITLE)}</strong> {shown(UPGRADE_GOES_ON_TEXT)}
        </p>
      )}
      <div className="modal__actions">
        {!withoutTray && (
          <button ref={first} type="button" className="btn btn--primary" onClick={() => void minimizeToTrayAndRemember()}>
            IR PARA O TRAY ICON
          </button>
        )}
        <button type="button" className="btn btn--danger" onClick={() => void exitApp(closeWindow)}>
          FECHAR MESMO
        </button>
        <button ref={cancelButton} type="button" className="btn btn--ghost" onClick={cancel}>
          CANCELAR
        </button>
      </div>
    </ModalDialog>
  );
}
