// Where other parts of the program plug into the quick panel. Each slot shows its empty
// state until its section exists; mounting one is a single line here, e.g.
//   export { AudioSection as AudioSlot } from "../sections/audio/AudioSection";

export interface AudioSlotProps {
  /** Whether the panel's window is in the foreground (null: not yet known). */
  isForeground: boolean | null;
}

/** The default audio devices and the volume mixer. */
export function AudioSlot(_props: AudioSlotProps) {
  return (
    <section className="qp-card qp-section" aria-label="Áudio do Windows">
      <div className="qp-section__title">
        <span>ÁUDIO DO WINDOWS</span>
        <span className="qp-section__tag">PADRÕES</span>
      </div>
      <div className="qp-empty" role="status">
        Consultando dispositivos…
      </div>
    </section>
  );
}

/** The AI-subscription quotas that are available, and the OpenRouter balance in the header. */
export { QuotaSummary as QuotaSummarySlot, QuotaBalance as QuotaBalanceSlot } from "./QuotaSummary";
