import { describe, expect, it } from "vitest";
import { backgroundNote, elapsed, figure, originCounts, originTooltip, processText, visibleServices, type ServiceInfo } from "./servicesModel";

export function service(overrides: Partial<ServiceInfo>): ServiceInfo {
  return {
    name: "svc",
    displayName: "Serviço",
    state: "Em execução",
    stateCode: 4,
    startType: "Automático",
    startTypeCode: 2,
    processId: 100,
    executablePath: "C:\\Windows\\System32\\svchost.exe -k netsvcs",
    icon: null,
    startName: "LocalSystem",
    isUserService: false,
    category: "system",
    publisher: null,
    suspicionReasons: [],
    ...overrides,
  };
}

const all = { search: "", state: "all", origin: "all" } as const;

describe("services model", () => {
  it("orders by state rank, then by the shown name in pt-BR collation", () => {
    const list = [
      service({ name: "p", displayName: "Pausa", state: "Pausado" }),
      service({ name: "s", displayName: "Começando", state: "Iniciando" }),
      service({ name: "x", displayName: "Estranho", state: "Estado desconhecido" }),
      service({ name: "b", displayName: "Ábaco", state: "Em execução" }),
      service({ name: "z", displayName: "  ", state: "Parado" }),
      service({ name: "a", displayName: "abelha", state: "Em execução" }),
      service({ name: "q", displayName: "Parando", state: "Parando" }),
    ];
    expect(visibleServices(list, all).map((s) => s.name)).toEqual(["b", "a", "s", "p", "q", "z", "x"]);
  });

  it("filters by state label, origin and search all at once", () => {
    const list = [
      service({ name: "host", executablePath: "C:\\Windows\\System32\\svchost.exe" }),
      service({ name: "evil", category: "review", isUserService: true, executablePath: "C:\\Users\\u\\x.exe", suspicionReasons: ["Nome do executável muito parecido com um componente do Windows (svchost.exe)"] }),
      service({ name: "mine", category: "user", isUserService: true, state: "Parado", executablePath: null, startName: ".\\Usuario" }),
      service({ name: "odd", category: "weird", executablePath: null, startName: null }),
    ];
    const names = (filters: Partial<typeof all> | Record<string, string>) =>
      visibleServices(list, { ...all, ...filters } as never).map((s) => s.name);
    expect(names({ search: "  SVCHOST " })).toEqual(["host", "evil"]);
    expect(names({ search: "componente do windows" })).toEqual(["evil"]);
    expect(names({ search: "usuario" })).toEqual(["mine"]);
    expect(names({ origin: "user" })).toEqual(["evil", "mine"]);
    expect(names({ origin: "unknown" })).toEqual(["odd"]);
    expect(names({ state: "stopped" })).toEqual(["mine"]);
    expect(names({ state: "paused" })).toEqual([]);
    expect(originCounts(list)).toEqual({ all: 4, system: 1, user: 1, review: 1, unknown: 1 });
  });

  it("explains the origin and the process", () => {
    expect(originTooltip(service({ publisher: "Acme", suspicionReasons: ["a", "b"] }))).toBe(
      "Sistema — conta: LocalSystem — fabricante declarado: Acme — sinais: a; b",
    );
    expect(originTooltip(service({ category: "unknown" }))).toBe(
      "Sem dados: o Windows não informou a conta de execução nem o executável",
    );
    expect(processText(service({}))).toBe("PID 100");
    expect(processText(service({ processId: null }))).toBe("PID indisponível");
    expect(processText(service({ state: "Parado" }))).toBe("Processo inativo");
  });

  it("formats figures, elapsed times and the background note", () => {
    expect(figure(undefined, false)).toBe("—");
    expect(figure(1234, true)).toBe("1.234");
    expect(figure(Number.NaN, true)).toBe("Indisponível");
    expect(elapsed(0, 187_900)).toBe("03:07");
    expect(elapsed(0, 6_000_000)).toBe("100:00");
    expect(elapsed(5_000, 0)).toBe("00:00");
    expect(backgroundNote(1)).toBe("1 atualização em segundo plano");
    expect(backgroundNote(1200)).toBe("1.200 atualizações em segundo plano");
  });
});
