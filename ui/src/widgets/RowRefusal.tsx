import { useEffect, useRef } from "react";
import { shown } from "../lib/machineText";

/**
 * A refusal shown on the row whose control was refused: brought into view as it comes, and
 * named by `id` so that the control can have it as its description (its section's notice
 * announces it once).
 */
export function RowRefusal({ id, className, text }: { id: string; className: string; text: string }) {
  const box = useRef<HTMLParagraphElement>(null);
  useEffect(() => box.current?.scrollIntoView?.({ block: "nearest" }), [text]);
  return (
    <p ref={box} id={id} className={className}>
      {shown(text)}
    </p>
  );
}
