import { shown } from "../../lib/machineText";
// Small pieces shared by the two tabs.

/** The tab's failure text and the confirmation shared by both tabs. */
export function Notices({ error, notice }: { error: string; notice: string }) {
  return (
    <>
      {error && (
        <div className="sh-alert sh-alert--error" role="alert">
          {shown(error)}
        </div>
      )}
      {notice && (
        <div className="sh-alert sh-alert--notice" role="status">
          {shown(notice)}
        </div>
      )}
    </>
  );
}

/** A bar that moves while a run lasts; the view shows it only then. */
export function Indeterminate({ label }: { label: string }) {
  return (
    <div className="sh-progress" role="progressbar" aria-label={shown(label)}>
      <div className="sh-progress__bar" />
    </div>
  );
}
