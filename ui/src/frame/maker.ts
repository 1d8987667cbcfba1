// Who makes Ondra, as shown by the about section and the boot screen's byline.
export const MAKER = {
  name: "Brenk",
  site: "https://brenk.com.br",
  email: "contato@brenk.com.br",
} as const;
