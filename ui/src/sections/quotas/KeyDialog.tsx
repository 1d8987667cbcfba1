import { shown } from "../../lib/machineText";
import { useId, useRef } from "react";
import type { KeyProviderId } from "../../shared/quotas/quotas";
import { useStore } from "../../lib/store";
import { ModalDialog } from "../../widgets/ModalDialog";
import { canSaveKey, closeKeyDialog, keyConfigured, maskedKey, removeKey, saveKey, typeKey, usagePage } from "./usagePage";

// Each provider's documented key prefix.
const KEY_PREFIX: Record<KeyProviderId, string> = { openrouter: "sk-or-", "opencode-go": "sk-" };

const TEXTS: Record<KeyProviderId, { eyebrow: string; title: string; label: string }> = {
  openrouter: { eyebrow: "SALDO EM DÓLARES (USD)", title: "Configurar OpenRouter", label: "CHAVE OPENROUTER" },
  "opencode-go": { eyebrow: "COTA DA ASSINATURA", title: "Configurar OpenCode Go", label: "CHAVE OPENCODE GO" },
};

/** Stores or removes one provider's API key; the key itself is never shown back. */
export function KeyDialog() {
  const state = useStore(usagePage, (s) => s);
  const input = useRef<HTMLInputElement>(null);
  const ids = { title: useId(), text: useId(), input: useId() };
  if (!state.dialogOpen) return null;
  const id = state.dialogProvider;
  const texts = TEXTS[id];
  const masked = maskedKey(state.settings, id);
  const configured = keyConfigured(state.settings, id);
  const busy = state.keyAction !== null;
  return (
    <ModalDialog labelledBy={ids.title} describedBy={ids.text} onClose={closeKeyDialog} initialFocus={input}>
      <div className="su-dialog__head">
        <span className="eyebrow">{shown(texts.eyebrow)}</span>
        <button type="button" className="su-icon-button" aria-label="Fechar" onClick={closeKeyDialog}>
          ✕
        </button>
      </div>
      <h2 id={ids.title} className="modal__title">
        {shown(texts.title)}
      </h2>
      <p id={ids.text} className="modal__text">
        A chave fica armazenada com criptografia no <strong>Credential Manager do Windows</strong>. O Ondra consulta apenas a
        cota oficial sem persistir o texto da chave na interface.
      </p>
      <form
        className="su-dialog__form"
        onSubmit={(event) => {
          event.preventDefault();
          void saveKey();
        }}
      >
        <label htmlFor={ids.input} className="su-dialog__label">
          {shown(texts.label)} ({shown(KEY_PREFIX[id].toUpperCase())}…)
        </label>
        <input
          ref={input}
          id={ids.input}
          className="su-dialog__input"
          type="password"
          autoComplete="off"
          spellCheck={false}
          placeholder={shown(masked ?? `${KEY_PREFIX[id]}…`)}
          value={state.keyInputs[id]}
          onChange={(event) => typeKey(id, event.target.value)}
        />
        {configured && masked && <span className="su-dialog__saved">Chave atual salva: {shown(masked)}</span>}
        {state.keyError !== "" && (
          <p className="su-dialog__error" role="alert">
            {shown(state.keyError)}
          </p>
        )}
        <div className="modal__actions">
          <button type="submit" className="btn btn--primary" disabled={!canSaveKey(state)}>
            {state.keyAction === "save" ? "GUARDANDO…" : "SALVAR NO WINDOWS"}
          </button>
          {configured && (
            <button type="button" className="btn btn--danger" disabled={busy} onClick={() => void removeKey()}>
              REMOVER CHAVE
            </button>
          )}
          <button type="button" className="btn btn--ghost" onClick={closeKeyDialog}>
            CANCELAR
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
