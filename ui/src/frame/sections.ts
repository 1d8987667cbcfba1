export type SectionId =
  | "overview"
  | "activity"
  | "performance"
  | "storage"
  | "startup"
  | "services"
  | "quotas"
  | "debug"
  | "uninstall"
  | "about";

export interface SectionInfo {
  id: SectionId;
  name: string;
  eyebrow: string;
  /** "01" … "09" for the rail entries, "INFO" for the about section. */
  position: string;
  title: string;
  intro: string;
}

export const SECTIONS: readonly SectionInfo[] = [
  {
    id: "overview",
    name: "Visão geral",
    eyebrow: "VISÃO GERAL",
    position: "01",
    title: "Estado da máquina.",
    intro: "Telemetria local para acompanhar recursos, processos, arquivos e inicialização.",
  },
  {
    id: "activity",
    name: "Atividade",
    eyebrow: "ATIVIDADE",
    position: "02",
    title: "Atividade — processos em execução",
    intro: "Leitura local dos grupos de aplicativos com memória, CPU e GPU agregadas neste momento.",
  },
  {
    id: "performance",
    name: "Desempenho",
    eyebrow: "DESEMPENHO",
    position: "03",
    title: "Desempenho — recursos em uso",
    intro: "CPU, memória e capacidades de hardware sem dados estimados.",
  },
  {
    id: "storage",
    name: "Armazenamento",
    eyebrow: "ARMAZENAMENTO",
    position: "04",
    title: "Armazenamento — capacidade local",
    intro: "Analise a ocupação, revise arquivos recentes e recupere espaço com uma limpeza local e controlada.",
  },
  {
    id: "startup",
    name: "Inicialização e segurança",
    eyebrow: "INICIALIZAÇÃO E SEGURANÇA",
    position: "05",
    title: "Inicialização — controle local",
    intro: "Inventário do boot do Windows e alterações somente onde suportadas.",
  },
  {
    id: "services",
    name: "Serviços e atualizações",
    eyebrow: "SERVIÇOS E ATUALIZAÇÕES",
    position: "06",
    title: "Serviços ativos e aplicativos desatualizados",
    intro:
      "Serviços do Windows lidos direto do gerenciador do sistema e atualizações pendentes pela fonte oficial do Windows.",
  },
  {
    id: "quotas",
    name: "Cotas de IA",
    eyebrow: "COTAS DE IA",
    position: "07",
    title: "Assinatura — limites disponíveis",
    intro: "Cotas registradas localmente pelas ferramentas de IA, sem expor credenciais.",
  },
  {
    id: "debug",
    name: "Debug",
    eyebrow: "DEBUG / AUDITORIA",
    position: "08",
    title: "Rastro técnico do Ondra.",
    intro: "Operações, duração, origem e falhas expostas em uma trilha local e verificável.",
  },
  {
    id: "uninstall",
    name: "Desinstalar programas",
    eyebrow: "DESINSTALAR PROGRAMAS",
    position: "09",
    title: "Remoção com rastreamento de resíduos",
    intro: "Desinstalador padrão do fabricante, com varredura conservadora do registro e das pastas que sobraram.",
  },
  {
    id: "about",
    name: "Informações",
    eyebrow: "INFORMAÇÕES",
    position: "INFO",
    title: "Sobre o Ondra.",
    intro: "Identidade, autoria e canais oficiais deste aplicativo local para Windows.",
  },
];

export const RAIL_SECTIONS = SECTIONS.filter((section) => section.id !== "about");

export function sectionInfo(id: SectionId): SectionInfo {
  return SECTIONS.find((section) => section.id === id) ?? SECTIONS[0];
}
