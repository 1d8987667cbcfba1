import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { vi } from "vitest";
import { BootOverlay } from "./BootOverlay";
import { frame } from "./state";

vi.mock("../bridge", () => import("../test/fakeBridge"));

test("the boot overlay holds the focus until its button lifts it", async () => {
  const user = userEvent.setup();
  frame.set({ bootOverlay: true });
  render(
    <>
      <button type="button">seção por trás</button>
      <BootOverlay />
    </>,
  );
  const skip = screen.getByRole("button", { name: "Continuar para o painel" });
  expect(skip).toHaveFocus();
  await user.tab();
  expect(skip).toHaveFocus();
  await user.tab({ shift: true });
  expect(skip).toHaveFocus();
  await user.keyboard("{Escape}");
  expect(frame.get().bootOverlay).toBe(true);
  await user.keyboard("{Enter}");
  expect(frame.get().bootOverlay).toBe(false);
});
