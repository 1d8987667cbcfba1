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

  it("marks the focus of a dialog opened with the mouse for its ring, at the first focus and after each Tab", async () => {
    const user = userEvent.setup();
    render(<Opener />);
    await user.click(screen.getByRole("button", { name: "abrir" }));
    const confirm = screen.getByRole("button", { name: "confirmar" });
    expect(confirm).toHaveFocus();
    expect(confirm).toHaveAttribute("data-focus-ring");
    await user.tab();
    expect(confirm).not.toHaveAttribute("data-focus-ring");
    expect(screen.getByRole("button", { name: "primeiro" })).toHaveFocus();
    expect(screen.getByRole("button", { name: "primeiro" })).toHaveAttribute("data-focus-ring");
  });

  it("takes the focus to the first control of each new step, and Escape closes it when the focus fell to the page", async () => {
    const user = userEvent.setup();
    function Steps() {
      const [step, setStep] = useState<"one" | "wait" | "two" | null>("one");
      if (step === null) return <p>fechado</p>;
      return (
        <ModalDialog labelledBy="s" step={step} onClose={() => setStep(null)}>
          <h2 id="s">Etapas</h2>
          {step === "one" && (
            <button type="button" onClick={() => setStep("wait")}>
              seguir
            </button>
          )}
          {step === "wait" && (
            <button type="button" onClick={() => setStep("two")}>
              esperar
            </button>
          )}
          {step === "two" && (
            <>
              <button type="button">primeiro da etapa</button>
              <button type="button">segundo da etapa</button>
            </>
          )}
        </ModalDialog>
      );
    }
    render(<Steps />);
    await user.click(screen.getByRole("button", { name: "seguir" }));
    expect(screen.getByRole("button", { name: "esperar" })).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "esperar" }));
    expect(screen.getByRole("button", { name: "primeiro da etapa" })).toHaveFocus();

    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    await user.keyboard("{Escape}");
    expect(screen.getByText("fechado")).toBeInTheDocument();
  });
});
