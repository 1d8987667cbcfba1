import type { Rule } from "eslint";

/** The rule `ondra/shown-text`, typed for the page tests that try it. */
export declare const shownTextRule: Rule.RuleModule;
