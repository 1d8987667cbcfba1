import type { HTMLAttributes } from "react";
import { controlGlyph, controlTitle, machineTextParts, shown } from "../lib/machineText";

type Props = Omit<HTMLAttributes<HTMLElement>, "children" | "title"> & {
  text: string | null | undefined;
  /** A tooltip made of machine text too (a path beside a name). */
  title?: string | null;
};

/**
 * Text from the machine, drawn isolated (it keeps its own direction and does not disturb
 * the row around it) with its bidirectional controls and invisible characters shown, never
 * obeyed.
 */
export function MachineText({ text, title, className, ...rest }: Props) {
  const parts = machineTextParts(text ?? "");
  return (
    <bdi
      {...rest}
      dir="auto"
      className={className ? `machine-text ${className}` : "machine-text"}
      title={title == null ? undefined : shown(title)}
    >
      {parts.map((part, index) =>
        part.kind === "text" ? (
          shown(part.text)
        ) : (
          <span key={index} className="machine-text__control" title={shown(controlTitle(part.codePoint))}>
            {shown(controlGlyph(part.name))}
          </span>
        ),
      )}
    </bdi>
  );
}
