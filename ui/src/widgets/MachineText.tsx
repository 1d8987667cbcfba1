import type { HTMLAttributes } from "react";
import { controlGlyph, controlTitle, machineTextParts, visibleMachineText } from "../lib/machineText";

type Props = Omit<HTMLAttributes<HTMLElement>, "children" | "title"> & {
  text: string | null | undefined;
  /** A tooltip made of machine text too (a path beside a name). */
  title?: string | null;
};

/**
 * Text from the machine, drawn isolated (it keeps its own direction and does not disturb
 * the row around it) with its bidirectional controls shown, never obeyed.
 */
export function MachineText({ text, title, className, ...rest }: Props) {
  const parts = machineTextParts(text ?? "");
  return (
    <bdi
      {...rest}
      dir="auto"
      className={className ? `machine-text ${className}` : "machine-text"}
      title={title == null ? undefined : visibleMachineText(title)}
    >
      {parts.map((part, index) =>
        part.kind === "text" ? (
          part.text
        ) : (
          <span key={index} className="machine-text__control" title={controlTitle(part.codePoint)}>
            {controlGlyph(part.name)}
          </span>
        ),
      )}
    </bdi>
  );
}
