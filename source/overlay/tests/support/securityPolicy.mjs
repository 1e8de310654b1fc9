// The pages' production security policy, read from its one definition: directives() of the
// native application configuration and the domains of its settings.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const APP_CONFIG = fileURLToPath(new URL("../../../../src/app_config/", import.meta.url));

export function productionPolicy() {
  const context = readFileSync(`${APP_CONFIG}context.cpp`, "utf8");
  const settings = readFileSync(`${APP_CONFIG}settings.hpp`, "utf8");
  const constant = (name) => {
    const found = new RegExp(`${name} = "([^"]+)"`).exec(settings);
    if (!found) throw new Error(`settings.hpp defines no ${name}`);
    return found[1];
  };
  const body = /std::vector<Directive> directives\(bool development\) \{([\s\S]*?)\n\}/.exec(context)?.[1];
  if (!body) throw new Error("context.cpp has no directives()");
  // A source is a literal, wildcard(scheme, DOMAIN) or a string declared in the function.
  const source = (item) => {
    const literal = /^"([^"]*)"$/.exec(item);
    if (literal) return [literal[1]];
    const wildcard = /^wildcard\("(\w+)",\s*(\w+)\)$/.exec(item);
    if (wildcard) return [`${wildcard[1]}://*.${constant(wildcard[2])}`];
    const string = new RegExp(`std::string ${item} = (.+);`).exec(body);
    if (string) return source(string[1].trim());
    throw new Error(`directives(): cannot read ${item}`);
  };
  const sources = (list) => list.match(/"[^"]*"|wildcard\([^)]*\)|\w+/g).flatMap(source);
  // A list is written in place or declared in the function; the development additions are left out.
  const list = (written) => {
    if (written.startsWith("{")) return sources(written.slice(1, -1));
    const declared = new RegExp(`std::vector<std::string> ${written}\\{([^}]*)\\};`).exec(body);
    if (!declared) throw new Error(`directives(): cannot read ${written}`);
    return sources(declared[1]);
  };
  const returned = body.slice(body.indexOf("return {"));
  const directives = [...returned.matchAll(/\{"([a-z-]+)",\s*(\{[^{}]*\}|\w+)\}/g)];
  return directives.map(([, name, written]) => [name, ...list(written)].join(" ")).join("; ");
}
