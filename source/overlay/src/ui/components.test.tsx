import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createInstance, type i18n as I18n } from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import english from "../i18n/locales/en/common.json";
import { uiLanguages } from "../i18n/uiLanguages";
import { Button } from "./Button";
import { Field } from "./Field";
import { fieldError, type FieldError } from "./fieldError";
import { LanguagePicker } from "./LanguagePicker";
import { PasswordInput } from "./PasswordInput";
import { Select } from "./Select";
import { Switch } from "./Switch";
import { TextInput } from "./TextInput";

async function englishCatalogue(language: string): Promise<I18n> {
  const i18n = createInstance();
  await i18n.use(initReactI18next).init({
    lng: language,
    fallbackLng: "en",
    supportedLngs: uiLanguages.map(({ code }) => code),
    nonExplicitSupportedLngs: true,
    resources: { en: { common: english } },
    ns: ["common"],
    defaultNS: "common",
    interpolation: { escapeValue: false },
  });
  return i18n;
}

async function renderTranslated(ui: ReactNode, language = "en") {
  const i18n = await englishCatalogue(language);
  return { i18n, ...render(<I18nextProvider i18n={i18n}>{ui}</I18nextProvider>) };
}

afterEach(cleanup);

describe("field wiring", () => {
  it("binds the label, and describes the control by the caption", async () => {
    await renderTranslated(
      <>
        <Field label="Name" caption="Shown to viewers">
          <TextInput />
        </Field>
        <Field label="Region" caption="Where the service runs" id="region">
          <Select options={[{ value: "eu", label: "Europe" }]} />
        </Field>
        <Field label="Plain">
          <TextInput />
        </Field>
      </>,
    );
    const name = screen.getByLabelText("Name");
    expect(name.id).toMatch(/^field-\d+$/);
    expect(name.getAttribute("aria-describedby")).toBe(`${name.id}-caption`);
    expect(screen.getByText("Shown to viewers").id).toBe(`${name.id}-caption`);

    const region = screen.getByLabelText("Region");
    expect(region.tagName).toBe("SELECT");
    expect(region.id).toBe("region");
    expect(region.getAttribute("aria-describedby")).toBe("region-caption");
    expect(screen.getByText("Where the service runs").id).toBe("region-caption");

    const plain = screen.getByLabelText("Plain");
    expect(plain.hasAttribute("aria-describedby")).toBe(false);
    expect(new Set([name.id, plain.id]).size).toBe(2);
  });

  it("lets a control's own id, description and invalid flag win over its field's", async () => {
    await renderTranslated(
      <>
        <p id="own-help">own help</p>
        <Field label="Email" caption="We never share it" invalid>
          <TextInput id="own-id" aria-describedby="own-help" invalid={false} />
        </Field>
        <Field label="Code" invalid>
          <TextInput />
        </Field>
      </>,
    );
    const email = document.getElementById("own-id")!;
    expect([email.id, email.getAttribute("aria-describedby"), email.getAttribute("aria-invalid")]).toEqual([
      "own-id",
      "own-help",
      null,
    ]);
    expect(screen.getByLabelText("Code").getAttribute("aria-invalid")).toBe("true");
  });

  it("shows an error at its field, described and invalid, and each new error takes the focus once", async () => {
    const first = fieldError("email", "Email is required");
    const view = (error: FieldError | null) => (
      <>
        <Field label="Email" caption="We never share it" error={error}>
          <Select value="" options={[{ value: "", label: "None" }]} onChange={() => {}} />
        </Field>
        <Button>Save</Button>
      </>
    );
    const { rerender } = render(view(null));
    const control = screen.getByLabelText("Email");
    expect([control.getAttribute("aria-invalid"), control.getAttribute("aria-describedby")]).toEqual([null, `${control.id}-caption`]);
    rerender(view(first));
    expect(document.activeElement).toBe(control);
    expect(control.getAttribute("aria-invalid")).toBe("true");
    expect(control.getAttribute("aria-describedby")).toBe(`${control.id}-error ${control.id}-caption`);
    expect(document.getElementById(`${control.id}-error`)?.textContent).toBe("Email is required");
    screen.getByRole("button", { name: "Save" }).focus();
    rerender(view(first));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Save" }));
    rerender(view(fieldError("email", "Email is required")));
    expect(document.activeElement).toBe(control);
    rerender(view(null));
    expect(document.getElementById(`${control.id}-error`)).toBeNull();
  });

  it("gives a switch its own id and describes it by its caption", async () => {
    const onChange = vi.fn();
    await renderTranslated(<Switch label="Keep screen on" caption="While the app runs" checked={false} onChange={onChange} />);
    const box = screen.getByRole("checkbox", { name: "Keep screen on" });
    expect(box.id).toMatch(/^switch-\d+$/);
    expect(box.getAttribute("aria-describedby")).toBe(`${box.id}-caption`);
    fireEvent.click(screen.getByText("Keep screen on"));
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it("names an info button after its label and toggles the note; Escape closes it", async () => {
    await renderTranslated(
      <Field label="Delay" info="How long captions wait">
        <TextInput />
      </Field>,
    );
    const button = screen.getByRole("button", { name: "More about Delay" });
    expect(button.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("note").textContent).toBe("How long captions wait");
    fireEvent.keyDown(button, { key: "Escape" });
    expect(screen.queryByRole("note")).toBeNull();
    expect(button.getAttribute("aria-expanded")).toBe("false");
  });
});

describe("Button", () => {
  it("while loading cannot be pressed, is busy and shows the spinner before its label", async () => {
    const onClick = vi.fn();
    await renderTranslated(
      <Button loading onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Save" });
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(button.firstElementChild).toBe(screen.getByTestId("spinner"));
    expect(button.getAttribute("type")).toBe("button");
  });
});

describe("PasswordInput", () => {
  it("starts hidden and toggles between the reveal and hide labels", async () => {
    await renderTranslated(
      <Field label="Password">
        <PasswordInput revealLabel="Show password" hideLabel="Hide password" />
      </Field>,
    );
    const input = screen.getByLabelText<HTMLInputElement>("Password");
    expect(input.type).toBe("password");
    fireEvent.click(screen.getByRole("button", { name: "Show password" }));
    expect(input.type).toBe("text");
    fireEvent.click(screen.getByRole("button", { name: "Hide password" }));
    expect(input.type).toBe("password");
  });
});

describe("LanguagePicker", () => {
  it.each([
    ["en-GB", "en", "English"],
    ["pt-BR", "pt", "Português"],
    ["ar", "ar", "العربية"],
  ])("compact, for %s, shows %s (%s)", async (language, value, label) => {
    await renderTranslated(<LanguagePicker compact />, language);
    const select = screen.getByRole<HTMLSelectElement>("combobox", { name: "Language" });
    expect(select.value).toBe(value);
    expect(select.selectedOptions[0].textContent).toBe(label);
    expect(select.closest(".language-picker--compact")).not.toBeNull();
  });

  it.each([
    ["en", "en", "English"],
    ["pt-BR", "pt", "Português"],
    ["ar", "ar", "العربية"],
  ])("full, for %s, holds only %s (%s) until it is focused", async (language, value, label) => {
    await renderTranslated(<LanguagePicker />, language);
    const select = screen.getByLabelText<HTMLSelectElement>("Language");
    expect(Array.from(select.options, (option) => [option.value, option.textContent])).toEqual([[value, label]]);
    expect(select.value).toBe(value);
  });

  it.each(["focus", "pointerDown"] as const)(
    "full, after a %s, lists the interface languages in order and switches the language when one is chosen",
    async (event) => {
      const { i18n } = await renderTranslated(<LanguagePicker />, "en");
      const select = screen.getByLabelText<HTMLSelectElement>("Language");
      act(() => {
        fireEvent[event](select);
      });
      expect(Array.from(select.options, (option) => option.value)).toEqual(uiLanguages.map(({ code }) => code));
      expect(select.value).toBe("en");
      await act(async () => {
        fireEvent.change(select, { target: { value: "de" } });
      });
      expect(i18n.language).toBe("de");
      expect(select.value).toBe("de");
    },
  );
});
