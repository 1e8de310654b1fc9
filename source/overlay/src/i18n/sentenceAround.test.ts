import i18next from "i18next";
import { describe, expect, it } from "vitest";

import { interpolationOptions } from "./isolation";
import arabic from "./locales/ar/common.json";
import english from "./locales/en/common.json";
import { sentenceAround } from "./sentenceAround";

const FSI = "\u2068";
const PDI = "\u2069";

async function catalogue(language: string) {
  const i18n = i18next.createInstance();
  await i18n.init({
    lng: language,
    resources: { en: { common: english }, ar: { common: arabic } },
    ns: ["common"],
    defaultNS: "common",
    interpolation: { ...interpolationOptions },
  });
  return i18n.t.bind(i18n) as (key: string, options: Record<string, unknown>) => string;
}

describe("a sentence cut around one value", () => {
  it.each([
    ["en", "shell.status.obsServer", "url", {}, ["OBS server: ", ""]],
    ["en", "hostGate.body", "frontendUrl", {}, ["Ask your venue admin to add you as a host, or use the viewer app at ", "."]],
    ["ar", "hostGate.body", "frontendUrl", {}, ["اطلب من مسؤول المكان إضافتك مضيفًا، أو استخدم تطبيق المشاهدين على ", "."]],
    ["en", "livePanel.disconnectConfirmBody", "name", {}, ["", " will be removed from the session and will need to rejoin."]],
    ["ar", "livePanel.disconnectConfirmBody", "name", {}, ["ستتم إزالة ", " من الجلسة وسيحتاج إلى الانضمام مرة أخرى."]],
    ["en", "deadline.dialogBody", "name", { time: "5:01 PM" }, ["", ` will close automatically at ${FSI}5:01 PM${PDI}.`]],
    ["ar", "deadline.dialogBody", "name", { time: "5:01 PM" }, ["ستُغلق ", ` تلقائيًا في ${FSI}5:01 PM${PDI}.`]],
    ["en", "sessions.takeOver", "name", {}, ["Take over", ""]],
  ])("%s %s around %s", async (language, key, name, values, parts) => {
    expect(sentenceAround(await catalogue(language), key, name, values)).toEqual(parts);
  });
});
