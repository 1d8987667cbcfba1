import { useEffect, useRef, useState } from "react";
import type { DiskItemNode } from "./diskTypes";
import { shown } from "../../lib/machineText";
import { MachineText } from "../../widgets/MachineText";
import { nodeLabel } from "./treeModel";

export type NodeKind = "dir" | "file" | "group";

export function KindIcon({ kind }: { kind: NodeKind }) {
  if (kind === "dir") {
    return (
      <svg className="da-icon da-icon--dir" width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
        <path d="M1.5 3.5h4.2l1.5 1.6h7.3v7.4h-13z" />
      </svg>
    );
  }
  if (kind === "group") {
    return (
      <svg className="da-icon da-icon--group" width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
        <path d="M2 3h5v4H2zM9 3h5v4H9zM2 9h5v4H2zM9 9h5v4H9z" />
      </svg>
    );
  }
  return (
    <svg className="da-icon da-icon--file" width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3.5 1.5h6l3 3v10h-9z M9.5 1.5v3h3" />
    </svg>
  );
}

/** Buttons for each node from the root down to the focus; the last one is the current place. */
export function LocationButtons({ chain, onPick }: { chain: DiskItemNode[]; onPick: (node: DiskItemNode) => void }) {
  return (
    <span className="da-crumbs">
      {chain.map((node, index) => {
        const current = index === chain.length - 1;
        return (
          <span key={node.id} className="da-crumbs__item">
            {index > 0 && <span className="da-crumbs__sep">/</span>}
            <button
              type="button"
              className={`da-crumbs__button${current ? " is-current" : ""}`}
              aria-current={current ? "location" : undefined}
              title={shown(node.path)}
              onClick={() => onPick(node)}
            >
              <MachineText text={nodeLabel(node)} />
            </button>
          </span>
        );
      })}
    </span>
  );
}

async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Some web views refuse the asynchronous clipboard; the selection copy below still works there.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.className = "da-offscreen";
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  area.remove();
  return copied;
}

/** The id whose path was just copied, for two seconds. */
export function useCopiedPath(): [string | null, (node: DiskItemNode) => void] {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = (node: DiskItemNode) => {
    void writeClipboard(node.path).then((ok) => {
      if (!ok) return;
      if (timer.current) clearTimeout(timer.current);
      setCopied(node.id);
      timer.current = setTimeout(() => setCopied(null), 2000);
    });
  };
  return [copied, copy];
}
