import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import { AudioSection } from "./AudioSection";
import type { AudioApp, AudioDeviceList, AudioMixer } from "./audioModel";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));
// Rendering in jsdom takes seconds on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

function devices(outputDefaultId = "spk"): AudioDeviceList {
  return {
    input: [{ id: "mic", name: "Microfone", isDefault: true }],
    output: [
      { id: "spk", name: "Alto-falantes", isDefault: outputDefaultId === "spk" },
      { id: "hdmi", name: "HDMI", isDefault: outputDefaultId === "hdmi" },
    ],
    inputDefaultId: "mic",
    outputDefaultId,
    unavailableReason: null,
  };
}

function app(appName: string, overrides: Partial<AudioApp> = {}): AudioApp {
  return { appName, displayName: appName, processIds: [1], sessionCount: 1, volume: 0.5, muted: false, isSystemSounds: false, icon: null, ...overrides };
}

function mixer(apps: AudioApp[], overrides: Partial<AudioMixer> = {}): AudioMixer {
  return { deviceId: "spk", deviceName: "Alto-falantes", masterVolume: 0.8, masterMuted: false, apps, unavailableReason: null, ...overrides };
}

const count = (name: string) => fake.namesCalled().filter((called) => called === name).length;

// A command's answer reaches the section through a few promise steps.
async function flush() {
  for (let i = 0; i < 5; i += 1) await act(async () => {});
}

async function renderOpen(apps: AudioApp[]) {
  fake.handlers.set("get_audio_devices", () => devices());
  fake.handlers.set("get_audio_mixer", () => mixer(apps));
  const view = render(<AudioSection isForeground />);
  await flush();
  fireEvent.click(screen.getByRole("button", { name: /VOLUME MIXER/ }));
  await flush();
  return view;
}

beforeEach(() => {
  vi.useFakeTimers();
  fake.resetBridge();
});

afterEach(() => vi.useRealTimers());

describe("audio section", () => {
  it("shows the choosers, then switches the default and reads the new output's mixer", async () => {
    fake.handlers.set("get_audio_devices", () => new Promise(() => {}));
    const { unmount } = render(<AudioSection isForeground />);
    const output = screen.getByRole("combobox", { name: "Dispositivo de saída padrão" }) as HTMLSelectElement;
    expect(output.disabled).toBe(true);
    expect(output.textContent).toBe("Consultando dispositivos…");
    unmount();

    await renderOpen([app("mpv")]);
    fake.handlers.set("set_default_audio_device", () => devices("hdmi"));
    fake.handlers.set("get_audio_mixer", (args) => mixer([], { deviceId: String(args.deviceId) }));
    fireEvent.change(screen.getByRole("combobox", { name: "Dispositivo de saída padrão" }), { target: { value: "hdmi" } });
    await flush();
    await flush();
    expect(fake.calls.find((c) => c.name === "set_default_audio_device")?.args).toEqual({ direction: "output", deviceId: "hdmi" });
    expect(fake.calls.at(-1)).toEqual({ name: "get_audio_mixer", args: { deviceId: "hdmi" } });
    expect(screen.getByText("Nenhum app com áudio ativo nesta saída.")).toBeTruthy();
  });

  it("starts every visit afresh and drops a mixer answer an earlier visit was still waiting for", async () => {
    let answerEarlier: fake.FakeResolve<"get_audio_mixer"> = () => undefined;
    fake.handlers.set("get_audio_devices", () => devices());
    fake.handlers.set("get_audio_mixer", () => new Promise((resolve) => (answerEarlier = resolve)));
    const { unmount } = render(<AudioSection isForeground />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /VOLUME MIXER/ }));
    await flush();
    const earlier = answerEarlier;
    unmount();

    await renderOpen([]);
    await act(async () => earlier(mixer([app("mpv")])));
    await flush();
    expect(screen.getByText("Nenhum app com áudio ativo nesta saída.")).toBeTruthy();
    expect(screen.queryByText("mpv")).toBeNull();
  });

  it("gives each chooser its whole choice as a tooltip, since a narrow chooser cuts it", async () => {
    fake.handlers.set("get_audio_devices", () => ({ ...devices(), input: [], inputDefaultId: null }));
    render(<AudioSection isForeground />);
    await flush();
    expect(screen.getByRole("combobox", { name: "Dispositivo de entrada padrão" })).toHaveAttribute("title", "Nenhuma entrada disponível");
    expect(screen.getByRole("combobox", { name: "Dispositivo de saída padrão" })).toHaveAttribute("title", "Alto-falantes");
  });

  it("keeps the previous default after a failed choice and shows the error", async () => {
    fake.handlers.set("get_audio_devices", () => devices());
    fake.handlers.set("set_default_audio_device", () => Promise.reject("O dispositivo selecionado não está mais disponível."));
    render(<AudioSection isForeground />);
    await flush();
    const output = screen.getByRole("combobox", { name: "Dispositivo de saída padrão" }) as HTMLSelectElement;
    fireEvent.change(output, { target: { value: "hdmi" } });
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("O dispositivo selecionado não está mais disponível.");
    expect(output.value).toBe("spk");
  });

  it("shows the reason in place of the choosers when the devices cannot be read", async () => {
    fake.handlers.set("get_audio_devices", () => Promise.reject({}));
    render(<AudioSection isForeground />);
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Não foi possível consultar o Core Audio.");
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it("tells of answers that are not of the back end's shape in the section's own words", async () => {
    // An output without its default flag: the whole answer is refused, not drawn in part.
    const { output: [speaker] } = devices();
    const { isDefault: _, ...flagless } = speaker;
    fake.handlers.set("get_audio_devices", () => fake.offContract({ ...devices(), output: [flagless] }));
    fake.handlers.set("get_audio_mixer", () => fake.offContract({ ...mixer([]), apps: [{ appName: "x" }] }));
    render(<AudioSection isForeground />);
    await flush();
    expect(screen.getByRole("status").textContent).toBe("O Windows não retornou a lista de dispositivos de áudio.");
    fireEvent.click(screen.getByRole("button", { name: /VOLUME MIXER/ }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("O Windows não retornou as sessões de áudio.");
  });

  it("reads the devices again only on a return to the foreground", async () => {
    fake.handlers.set("get_audio_devices", () => devices());
    const { rerender } = render(<AudioSection isForeground />);
    await flush();
    await act(async () => void vi.advanceTimersByTime(20_000));
    expect(count("get_audio_devices")).toBe(1);
    rerender(<AudioSection isForeground={false} />);
    rerender(<AudioSection isForeground />);
    await flush();
    expect(count("get_audio_devices")).toBe(2);
  });

  it("sends one volume 250 ms after the last slider move, and no poll overwrites it meanwhile", async () => {
    await renderOpen([app("mpv", { sessionCount: 3 })]);
    expect(screen.getByText("1 APP", { exact: false })).toBeTruthy();
    expect(screen.getByTitle("mpv · 3 sessões")).toBeTruthy();
    const slider = screen.getByRole("slider", { name: "Volume de mpv" });
    fake.handlers.set("set_audio_mixer_app_volume", (args) => mixer([app("mpv", { volume: Number(args.volume) })]));
    const reads = count("get_audio_mixer");
    fireEvent.change(slider, { target: { value: "30" } });
    await act(async () => void vi.advanceTimersByTime(200));
    fireEvent.change(slider, { target: { value: "40" } });
    await act(async () => void vi.advanceTimersByTime(4900));
    expect(screen.getByText("40%")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(100));
    expect(fake.calls.filter((c) => c.name === "set_audio_mixer_app_volume").map((c) => c.args)).toEqual([
      { deviceId: "spk", appName: "mpv", volume: 0.4 },
    ]);
    expect(count("get_audio_mixer")).toBe(reads);
  });

  it("disables every control while a mute is in flight, and corrects itself after a failure", async () => {
    await renderOpen([app("mpv"), app("vlc")]);
    expect(screen.getByText("2 APPS", { exact: false })).toBeTruthy();
    let refuse!: (reason: unknown) => void;
    fake.handlers.set("set_audio_mixer_app_muted", () => new Promise((_, reject) => (refuse = reject)));
    fireEvent.click(screen.getByRole("button", { name: "Silenciar mpv" }));
    await flush();
    expect(screen.getByText("MUDO")).toBeTruthy();
    for (const control of [...screen.getAllByRole("slider"), screen.getByRole("button", { name: "Silenciar vlc" })])
      expect((control as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "⟳ ATUALIZAR" }) as HTMLButtonElement).disabled).toBe(false);
    const reads = count("get_audio_mixer");
    await act(async () => refuse(null));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("O Windows não permitiu silenciar o app.");
    expect(count("get_audio_mixer")).toBe(reads + 1);
  });

  it("polls the open mixer every 5 s while in the foreground, and not when closed", async () => {
    await renderOpen([]);
    const reads = count("get_audio_mixer");
    await act(async () => void vi.advanceTimersByTime(10_000));
    expect(count("get_audio_mixer")).toBe(reads + 2);
    fireEvent.click(screen.getByRole("button", { name: /VOLUME MIXER/ }));
    await act(async () => void vi.advanceTimersByTime(10_000));
    expect(count("get_audio_mixer")).toBe(reads + 2);
  });

  it("leaves out the master row when the endpoint volume is unknown", async () => {
    fake.handlers.set("get_audio_devices", () => devices());
    fake.handlers.set("get_audio_mixer", () => mixer([app("mpv")], { masterVolume: null, masterMuted: null }));
    render(<AudioSection isForeground />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /VOLUME MIXER/ }));
    await flush();
    expect(screen.queryByText("VOLUME GERAL")).toBeNull();
    expect(screen.getByRole("slider", { name: "Volume de mpv" })).toBeTruthy();
  });

  it("follows the output a read answers when the one asked for is gone, and reads the devices again", async () => {
    // The default output "hdmi" was unplugged: the back end reads its fallback, "spk".
    fake.handlers.set("get_audio_devices", () => devices("hdmi"));
    fake.handlers.set("get_audio_mixer", () => mixer([app("mpv")], { deviceId: "spk" }));
    render(<AudioSection isForeground />);
    await flush();
    fake.handlers.set("get_audio_devices", () => devices("spk"));
    fireEvent.click(screen.getByRole("button", { name: /VOLUME MIXER/ }));
    await flush();
    expect(count("get_audio_devices")).toBe(2);
    expect((screen.getByRole("combobox", { name: "Dispositivo de saída padrão" }) as HTMLSelectElement).value).toBe("spk");

    fake.handlers.set("set_audio_mixer_master", (args) => mixer([app("mpv")], { deviceId: "spk", masterVolume: Number(args.volume) }));
    fireEvent.change(screen.getByRole("slider", { name: "Volume geral da saída Alto-falantes" }), { target: { value: "35" } });
    await act(async () => void vi.advanceTimersByTime(250));
    await flush();
    expect(fake.calls.find((c) => c.name === "set_audio_mixer_master")?.args).toEqual({ deviceId: "spk", volume: 0.35 });
    expect(count("get_audio_devices")).toBe(2);
  });

  it("a change answered from another output also moves the section to it", async () => {
    await renderOpen([app("mpv")]);
    fake.handlers.set("set_audio_mixer_app_muted", () => mixer([app("mpv", { muted: true })], { deviceId: "hdmi" }));
    fake.handlers.set("get_audio_devices", () => devices("hdmi"));
    fake.handlers.set("get_audio_mixer", () => mixer([app("mpv", { muted: true })], { deviceId: "hdmi" }));
    fireEvent.click(screen.getByRole("button", { name: "Silenciar mpv" }));
    await flush();
    expect(count("get_audio_devices")).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "Ativar som de mpv" }));
    await flush();
    expect(fake.calls.filter((c) => c.name === "set_audio_mixer_app_muted").map((c) => c.args.deviceId)).toEqual(["spk", "hdmi"]);
  });

  it("a slider moved on a removed output lands on the default, shows no error and keeps the moved value", async () => {
    fake.handlers.set("get_audio_devices", () => devices("hdmi"));
    fake.handlers.set("get_audio_mixer", () => mixer([], { deviceId: "hdmi", masterVolume: 1 }));
    render(<AudioSection isForeground />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /VOLUME MIXER/ }));
    await flush();
    // "hdmi" is removed: the back end sets the default output, "spk", and answers it.
    fake.handlers.set("set_audio_mixer_master", (args) => mixer([], { deviceId: "spk", masterVolume: Number(args.volume) }));
    fake.handlers.set("get_audio_devices", () => devices("spk"));
    let answerRead!: (value: AudioMixer) => void;
    fake.handlers.set("get_audio_mixer", () => new Promise<AudioMixer>((resolve) => (answerRead = resolve)));
    const slider = () => screen.getByRole("slider", { name: /Volume geral da saída/ }) as HTMLInputElement;
    fireEvent.change(slider(), { target: { value: "30" } });
    await act(async () => void vi.advanceTimersByTime(250));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("30%")).toBeTruthy();
    // The read of the output followed now answers what it held before the next move went out.
    fireEvent.change(slider(), { target: { value: "50" } });
    await act(async () => answerRead(mixer([], { deviceId: "spk", masterVolume: 0.3 })));
    await flush();
    expect(slider().value).toBe("50");
    await act(async () => void vi.advanceTimersByTime(250));
    await flush();
    expect(fake.calls.filter((c) => c.name === "set_audio_mixer_master").map((c) => c.args)).toEqual([
      { deviceId: "hdmi", volume: 0.3 },
      { deviceId: "spk", volume: 0.5 },
    ]);
    expect(screen.getByText("50%")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows no device as chosen when the default is not among the devices", async () => {
    fake.handlers.set("get_audio_devices", () => ({ ...devices(), outputDefaultId: "gone", inputDefaultId: null }));
    render(<AudioSection isForeground />);
    await flush();
    for (const name of ["Dispositivo de saída padrão", "Dispositivo de entrada padrão"]) {
      const chooser = screen.getByRole("combobox", { name }) as HTMLSelectElement;
      expect(chooser.value).toBe("");
      expect(chooser.selectedOptions[0]?.textContent).toBe("—");
    }
  });
});
