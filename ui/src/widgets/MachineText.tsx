import { Fragment, type HTMLAttributes, type ReactElement } from "react";
import { controlGlyph, controlTitle, drawn, machineTextParts, middleCutAt, shown, type MachineTextPart } from "../lib/machineText";

type Props = Omit<HTMLAttributes<HTMLElement>, "children" | "title"> & {
  text: string | null | undefined;
  /** A tooltip made of machine text too (a path beside a name); a cut name has its own. */
  title?: string | null;
  /**
   * "middle": a name too long for its place loses its middle, never its end, so a file keeps
   * its extension in sight ("fatura.pdf….exe"); the whole name stays its tooltip and its
   * accessible name (the cut is drawn by the style sheet only).
   */
  cut?: "end" | "middle";
};

function drawParts(parts: MachineTextPart[]): ReactElement[] {
  return parts.map((part, index) =>
    part.kind === "text" ? (
      <Fragment key={index}>{shown(part.text)}</Fragment>
    ) : (
      <span key={index} className="machine-text__control" title={shown(controlTitle(part.codePoint))}>
        {shown(controlGlyph(part.name))}
      </span>
    ),
  );
}

/**
 * Text from the machine, drawn isolated (it keeps its own direction and does not disturb
 * the row around it) with its bidirectional controls and invisible characters shown, never
 * obeyed.
 */
export function MachineText({ text, title, className, cut = "end", ...rest }: Props) {
  const whole = text ?? "";
  const classes = ["machine-text", cut === "middle" ? "machine-text--cut" : "", className ?? ""].filter(Boolean).join(" ");
  const tooltip = title ?? (cut === "middle" ? whole : null);
  if (cut !== "middle") {
    return (
      <bdi {...rest} dir="auto" className={classes} title={tooltip == null ? undefined : shown(tooltip)}>
        {drawn(drawParts(machineTextParts(whole)))}
      </bdi>
    );
  }
  const at = middleCutAt(whole);
  return (
    <bdi {...rest} dir="auto" className={classes} title={shown(tooltip)}>
      <span className="machine-text__head">{drawn(drawParts(machineTextParts(whole.slice(0, at))))}</span>
      <span className="machine-text__tail">{drawn(drawParts(machineTextParts(whole.slice(at))))}</span>
    </bdi>
  );
}
