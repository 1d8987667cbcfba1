import { countOf } from "../../lib/format";
import { useRef } from "react";
import { useCssVars } from "../../lib/cssVars";
import { formatSize, isBlockedFolder, isSubtreeChecked, type ResidueFolderNode } from "./uninstallModel";
import { shown } from "../../lib/machineText";
import { MachineText } from "../../widgets/MachineText";

interface TreeProps {
  nodes: ResidueFolderNode[];
  checked: ReadonlySet<string>;
  expanded: ReadonlySet<string>;
  onToggleChecked: (node: ResidueFolderNode) => void;
  onToggleExpanded: (node: ResidueFolderNode) => void;
}

function FolderIcon({ open }: { open: boolean }) {
  return (
    <svg className="uh-node__icon" viewBox="0 0 16 16" aria-hidden="true">
      {open ? (
        <path d="M1.5 4.5h4l1.5 1.5h6.5v1.5H4L1.5 13z M4 7.5h11l-2.5 5.5h-11z" />
      ) : (
        <path d="M1.5 3.5h4.5l1.5 1.5h7v8h-13z" />
      )}
    </svg>
  );
}

function FileIcon() {
  return (
    <svg className="uh-node__icon" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3.5 1.5h6l3 3v10h-9z M9.5 1.5v3h3" />
    </svg>
  );
}

function TreeRow({ node, level, ...props }: TreeProps & { node: ResidueFolderNode; level: number }) {
  const isFolder = node.kind === "folder";
  const hasChildren = isFolder && (node.children?.length ?? 0) > 0;
  const open = props.expanded.has(node.path);
  const disabled = !isFolder || isBlockedFolder(node);
  const row = useRef<HTMLDivElement>(null);
  useCssVars(row, { "--uh-indent": `${level * 16 + 8}px` });
  return (
    <li className="uh-node">
      <div className="uh-node__row" ref={row}>
        {hasChildren ? (
          <button
            type="button"
            className="uh-node__expand"
            aria-label={shown(`${open ? "Recolher" : "Expandir"} ${shown(node.name)}`)}
            aria-expanded={open}
            onClick={() => props.onToggleExpanded(node)}
          >
            {open ? "▾" : "▸"}
          </button>
        ) : (
          <span className="uh-node__expand" aria-hidden="true" />
        )}
        {isFolder ? <FolderIcon open={open && hasChildren} /> : <FileIcon />}
        <input
          type="checkbox"
          aria-label={shown(node.name)}
          checked={isSubtreeChecked(node, props.checked)}
          disabled={disabled}
          onChange={() => props.onToggleChecked(node)}
        />
        <MachineText className="uh-node__name uh-mono" text={node.name} title={node.path} cut={isFolder ? "end" : "middle"} />
        <span className="uh-node__figure">
          {isFolder ? shown(countOf(node.childCount ?? 0, "item", "itens")) : shown(formatSize(node.sizeBytes))}
        </span>
      </div>
      {level === 0 && (
        <div className="uh-node__note uh-mono">
          <MachineText text={node.path} />
        </div>
      )}
      {node.blockedReason !== undefined && <div className="uh-node__note uh-node__note--blocked">{shown(node.blockedReason)}</div>}
      {node.truncated !== undefined && <div className="uh-node__note">{shown(node.truncated)}</div>}
      {open && hasChildren && (
        <ul className="uh-tree">
          {node.children!.map((child) => (
            <TreeRow key={child.path} {...props} node={child} level={level + 1} />
          ))}
        </ul>
      )}
    </li>
  );
}

/** The folder trees of the residue, every node collapsed at first. */
export function ResidueTree(props: TreeProps) {
  return (
    <ul className="uh-tree uh-tree--root" aria-label="Pastas que sobraram">
      {props.nodes.map((node) => (
        <TreeRow key={node.path} {...props} node={node} level={0} />
      ))}
    </ul>
  );
}
