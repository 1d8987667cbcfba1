import { shown } from "../../lib/machineText";
import { ActionButton } from "../../widgets/ActionButton";
import { useRef } from "react";
import { useStore } from "../../lib/store";
import { MachineText } from "../../widgets/MachineText";
import { ModalDialog } from "../../widgets/ModalDialog";
import { closeEndDialog, confirmEnd, endState } from "./endProcess";
import { isWslVm, mainName, processCount, type ProcessGroup } from "../../shared/processes/processGroups";

function description(group: ProcessGroup): string {
  if (isWslVm(group)) {
    return "O Ondra desligará o WSL, encerrando todas as distribuições e processos Linux em execução. Trabalho não salvo pode ser perdido.";
  }
  const count = processCount(group);
  const which = count === 1 ? ` (PID ${group.id})` : " ao mesmo tempo";
  return `O Windows encerrará todos os ${count} processos deste grupo${which}. Se necessário, o Ondra usará o encerramento forçado; trabalho não salvo pode ser perdido.`;
}

/** Asks before a whole process group is ended. */
export function EndProcessDialog() {
  const group = useStore(endState, (state) => state.dialog);
  const running = useStore(endState, (state) => state.endingId !== null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  if (!group) return null;
  const wsl = isWslVm(group);
  return (
    <ModalDialog labelledBy="end-dialog-title" describedBy="end-dialog-text" onClose={closeEndDialog} initialFocus={confirmRef}>
      <div className="eyebrow">ENCERRAR APLICATIVO</div>
      <h2 id="end-dialog-title" className="modal__title">
        Fechar <MachineText text={mainName(group)} />?
      </h2>
      <p id="end-dialog-text" className="modal__text">
        {shown(description(group))}
      </p>
      <div className="modal__actions">
        <ActionButton ref={confirmRef} className="btn btn--danger" busy={running} onClick={() => void confirmEnd()}>
          {running ? "FECHANDO…" : wsl ? "DESLIGAR WSL" : "FECHAR APLICATIVO"}
        </ActionButton>
        <button type="button" className="btn btn--ghost" disabled={running} onClick={closeEndDialog}>
          CANCELAR
        </button>
      </div>
    </ModalDialog>
  );
}
