import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { vi } from "vitest";
import { ModalDialog } from "./ModalDialog";

// The first render of a file takes seconds on a busy machine; nothing here is timed.
vi.setConfig({ testTimeout: 20_000 });

function Opener() {
  const [open, setOpen] = useState(false);
  const confirm = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button type="button">antes</button>
      <button type="button" onClick={() => setOpen(true)}>
        abrir
      </button>
      {open && (
        <ModalDialog labelledBy="t" onClose={() => setOpen(false)} initialFocus={confirm}>
          <h2 id="t">Título</h2>
          <button type="button">primeiro</button>
          <button type="button" disabled>
            desligado
          </button>
          <button ref={confirm} type="button">
            confirmar
          </button>
        </ModalDialog>
      )}
    </>
  );
}

describe("ModalDialog", () => {
  it("holds the focus while open, closes on Escape and gives the focus back to its opener", async () => {
    const user = userEvent.setup();
    render(<Opener />);
    await user.click(screen.getByRole("button", { name: "abrir" }));
    expect(screen.getByRole("dialog", { name: "Título" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "confirmar" })).toHaveFocus();

    await user.tab();
    expect(screen.getByRole("button", { name: "primeiro" })).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByRole("button", { name: "confirmar" })).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByRole("button", { name: "primeiro" })).toHaveFocus();

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "abrir" })).toHaveFocus();
  });

  it("marks the first focus of a dialog opened with the mouse for its ring, until the focus moves on", async () => {
    const user = userEvent.setup();
    render(<Opener />);
    await user.click(screen.getByRole("button", { name: "abrir" }));
    const confirm = screen.getByRole("button", { name: "confirmar" });
    expect(confirm).toHaveFocus();
    expect(confirm).toHaveAttribute("data-focus-ring");
    await user.tab();
    expect(confirm).not.toHaveAttribute("data-focus-ring");
    expect(screen.getByRole("button", { name: "primeiro" })).not.toHaveAttribute("data-focus-ring");
  });
});
