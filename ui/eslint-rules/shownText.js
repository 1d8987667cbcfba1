// ESLint rule `ondra/shown-text`: every dynamic text that the page puts in front of the user
// passes through `shown` (lib/machineText.ts) or is drawn by <MachineText>, so a bidirectional
// control or an invisible character from the machine is never obeyed. The rule is syntactic:
// at each place where a text reaches the user it accepts fixed texts, elements, `shown(...)`,
// the number and time formatters, and choices between those; anything else (a name, a field,
// a concatenation, a template with values) is refused there.

/** Attributes whose value is read or shown as text: tooltips, accessible names, labels. */
const TEXT_ATTRIBUTES = new Set([
  "title",
  "alt",
  "placeholder",
  "label",
  "tooltip",
  "ariaLabel",
  "aria-label",
  "aria-description",
  "aria-valuetext",
  "aria-roledescription",
  "aria-placeholder",
]);

/** Components that take machine text raw and draw it safely themselves. */
const SAFE_DRAWERS = new Set(["MachineText"]);

/**
 * Calls whose answer is fit to show: the one machine-text function, `drawn` (an element, the
 * type check refuses a text), the number formats, and the treemap's `fitText`, which takes
 * and gives a ShownText (the type check holds it to that).
 */
const SAFE_CALLS = new Set([
  "fitText",
  "shown",
  "drawn",
  "formatBytes",
  "formatNumber",
  "formatRelativeTime",
  "formatDuration",
  "formatCount",
]);

/** Assigned properties that would read a text as markup. */
const HTML_PROPERTIES = new Set(["innerHTML", "outerHTML"]);

/** Assigned properties that put a text on the screen or in a title. */
const TEXT_PROPERTIES = new Set(["title", "textContent", "innerText", "label"]);

function unwrap(node) {
  let current = node;
  while (current && (current.type === "TSAsExpression" || current.type === "TSNonNullExpression" || current.type === "TSSatisfiesExpression"))
    current = current.expression;
  return current;
}

function calleeName(call) {
  const callee = unwrap(call.callee);
  if (callee.type === "Identifier") return callee.name;
  return null;
}

function returnedExpressions(fn) {
  if (fn.body.type !== "BlockStatement") return [fn.body];
  const found = [];
  const visit = (node) => {
    if (!node || typeof node.type !== "string") return;
    if (node !== fn.body && /Function/.test(node.type)) return;
    if (node.type === "ReturnStatement") {
      if (node.argument) found.push(node.argument);
      return;
    }
    for (const key of Object.keys(node)) {
      if (key === "parent") continue;
      const value = node[key];
      if (Array.isArray(value)) value.forEach(visit);
      else if (value && typeof value.type === "string") visit(value);
    }
  };
  visit(fn.body);
  return found;
}

/** Whether an expression is fit to be shown; `asChild` also accepts what only children hold. */
function isShownText(raw, asChild) {
  const node = unwrap(raw);
  if (!node) return true;
  switch (node.type) {
    case "Literal":
    case "JSXElement":
    case "JSXFragment":
    case "JSXEmptyExpression":
      return true;
    case "TemplateLiteral":
      return node.expressions.length === 0;
    case "Identifier":
      return node.name === "undefined" || (asChild && node.name === "children");
    case "MemberExpression":
      return asChild && !node.computed && node.property.name === "children";
    case "ConditionalExpression":
      return isShownText(node.consequent, asChild) && isShownText(node.alternate, asChild);
    case "LogicalExpression":
      return (node.operator === "&&" || isShownText(node.left, asChild)) && isShownText(node.right, asChild);
    case "ArrayExpression":
      return asChild && node.elements.every((element) => isShownText(element, asChild));
    case "CallExpression": {
      const name = calleeName(node);
      if (name !== null) return SAFE_CALLS.has(name);
      const callee = unwrap(node.callee);
      const mapped = asChild && callee.type === "MemberExpression" && !callee.computed && callee.property.name === "map";
      const fn = node.arguments[0];
      if (!mapped || !fn || !/Function/.test(fn.type)) return false;
      return returnedExpressions(fn).every((expression) => isShownText(expression, asChild));
    }
    default:
      return false;
  }
}

function elementName(opening) {
  const name = opening.name;
  if (name.type === "JSXIdentifier") return name.name;
  if (name.type === "JSXMemberExpression") return name.property.name;
  return "";
}

const MESSAGE =
  "A text shown to the user goes through shown() (lib/machineText.ts) or <MachineText>, so no control or invisible character of the machine is obeyed.";

export const shownTextRule = {
  meta: { type: "problem", fixable: "code", schema: [], messages: { raw: MESSAGE, html: "The page draws no text as HTML: render it as text, through shown() or <MachineText>." } },
  create(context) {
    const source = context.sourceCode;
    // The fix wraps in shown() only the parts that are not fit yet (the branches of a choice,
    // the value after &&); the type check then refuses a wrap around an element.
    const wraps = (raw, asChild, out) => {
      const node = unwrap(raw);
      if (isShownText(node, asChild)) return;
      if (node.type === "ConditionalExpression") {
        wraps(node.consequent, asChild, out);
        wraps(node.alternate, asChild, out);
      } else if (node.type === "LogicalExpression" && node.operator === "&&") {
        wraps(node.right, asChild, out);
      } else out.push(raw);
    };
    const report = (node, expression, asChild) =>
      context.report({
        node,
        messageId: "raw",
        fix: expression
          ? (fixer) => {
              const out = [];
              wraps(expression, asChild, out);
              return out.map((part) => fixer.replaceText(part, `shown(${source.getText(part)})`));
            }
          : null,
      });
    return {
      JSXAttribute(node) {
        // Text from the machine is never HTML.
        if (node.name.type === "JSXIdentifier" && node.name.name === "dangerouslySetInnerHTML") {
          context.report({ node, messageId: "html" });
          return;
        }
        if (node.name.type !== "JSXIdentifier" || !TEXT_ATTRIBUTES.has(node.name.name)) return;
        if (SAFE_DRAWERS.has(elementName(node.parent))) return;
        const value = node.value;
        if (!value || value.type === "Literal") return;
        if (value.type === "JSXExpressionContainer" && !isShownText(value.expression, false)) report(value, value.expression, false);
      },
      JSXExpressionContainer(node) {
        const parent = node.parent;
        if (parent.type !== "JSXElement" && parent.type !== "JSXFragment") return;
        if (!isShownText(node.expression, true)) report(node, node.expression, true);
      },
      CallExpression(node) {
        const callee = unwrap(node.callee);
        if (callee.type !== "MemberExpression" || callee.computed) return;
        const method = callee.property.name;
        if ((method === "fillText" || method === "strokeText") && !isShownText(node.arguments[0], false)) report(node, node.arguments[0], false);
        if (method === "setAttribute") {
          const [attribute, value] = node.arguments;
          if (attribute?.type === "Literal" && TEXT_ATTRIBUTES.has(attribute.value) && !isShownText(value, false)) report(node, value, false);
        }
      },
      AssignmentExpression(node) {
        const target = node.left;
        if (target.type !== "MemberExpression" || target.computed) return;
        if (HTML_PROPERTIES.has(target.property.name)) {
          context.report({ node, messageId: "html" });
          return;
        }
        if (!TEXT_PROPERTIES.has(target.property.name)) return;
        if (!isShownText(node.right, false)) report(node, node.right, false);
      },
    };
  },
};
