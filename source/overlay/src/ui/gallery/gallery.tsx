// A page of every kit component, built only by the browser tests; the shipped build never includes it.
import "../pageStyles";

import { createInstance } from "i18next";
import { StrictMode, useState, type FormEvent } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider, initReactI18next } from "react-i18next";

import english from "../../i18n/locales/en/common.json";
import {
  Badge,
  Button,
  Chip,
  CopyableValue,
  Dialog,
  EmptyState,
  enterKeyNavigation,
  Field,
  Fieldset,
  Icon,
  iconSet,
  LanguagePicker,
  Panel,
  PasswordInput,
  Select,
  StatusIndicator,
  Switch,
  TextInput,
  Toolbar,
  type IconName,
  type Tone,
} from "..";
import "./gallery.css";

const tones: Tone[] = ["neutral", "brand", "live", "warn", "danger", "success", "info"];

function Dialogs() {
  const [outerOpen, setOuterOpen] = useState(false);
  const [innerOpen, setInnerOpen] = useState(false);
  const [cancel, setCancel] = useState<HTMLButtonElement | null>(null);
  return (
    <>
      <Button id="open-outer" onClick={() => setOuterOpen(true)}>
        Open dialog
      </Button>
      {outerOpen && (
        <Dialog
          title="Outer dialog"
          subtitle="Holds a form and opens another dialog"
          closeLabel="Close"
          onClose={() => setOuterOpen(false)}
          size="md"
          initialFocus={cancel}
          actions={
            <>
              <Button id="outer-cancel" ref={setCancel} onClick={() => setOuterOpen(false)}>
                Cancel
              </Button>
              <Button id="open-inner" variant="primary" onClick={() => setInnerOpen(true)}>
                Open inner dialog
              </Button>
            </>
          }
        >
          <Field label="Outer name" id="outer-name">
            <TextInput />
          </Field>
          {innerOpen && (
            <Dialog
              title="Inner dialog"
              closeLabel="Close"
              onClose={() => setInnerOpen(false)}
              actions={
                <Button id="inner-confirm" variant="danger" onClick={() => setInnerOpen(false)}>
                  Confirm
                </Button>
              }
            >
              <Field label="Inner name" id="inner-name">
                <TextInput />
              </Field>
            </Dialog>
          )}
        </Dialog>
      )}
    </>
  );
}

function EnterForm() {
  const [submits, setSubmits] = useState(0);
  const [pressed, setPressed] = useState(0);
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    setSubmits((count) => count + 1);
  };
  return (
    <form id="enter-form" onKeyDown={enterKeyNavigation} onSubmit={onSubmit}>
      <Fieldset legend="Session details" columns={2}>
        <Field label="Session name" caption="Shown to viewers" id="form-name">
          <TextInput placeholder="Sunday service" />
        </Field>
        <input type="hidden" name="token" value="x" />
        <Field label="Skipped" id="form-disabled">
          <TextInput disabled value="disabled" readOnly />
        </Field>
        <Field label="Language" info="The language the host speaks" id="form-language">
          <Select options={[{ value: "en", label: "English" }, { value: "de", label: "Deutsch" }]} />
        </Field>
        <Field label="Notes" className="ui-span-full" id="form-notes">
          <textarea id="form-notes" className="ui-input" rows={2} />
        </Field>
        <div className="ui-span-full">
          <Button id="form-press" size="sm" onClick={() => setPressed((count) => count + 1)}>
            Pressed {pressed}
          </Button>
        </div>
        <Field label="Wi-Fi password" className="ui-span-full" id="form-password">
          <PasswordInput revealLabel="Show password" hideLabel="Hide password" required />
        </Field>
      </Fieldset>
      <p id="submit-count">Submitted {submits}</p>
    </form>
  );
}

function Gallery() {
  const [keepOn, setKeepOn] = useState(true);
  const [share, setShare] = useState(false);
  const [chip, setChip] = useState(true);
  return (
    <main className="gallery">
      <h1 className="gallery-title">UI kit</h1>
      <Toolbar label="Buttons">
        <Button variant="primary">Go live</Button>
        <Button>Secondary</Button>
        <Button variant="ghost">Ghost</Button>
        <Button variant="danger">End session</Button>
        <Button variant="primary" loading>
          Saving
        </Button>
        <Button disabled>Disabled</Button>
        <Button size="sm">Small</Button>
        <Button size="lg" variant="primary">
          Large
        </Button>
      </Toolbar>
      <div className="ui-columns" data-columns="2">
        <Panel title="Live session" subtitle="Sunday service" tone="live" actions={<Badge tone="live" uppercase>Live</Badge>}>
          <div className="gallery-row">
            <StatusIndicator state="live" label="Streaming audio" />
            <StatusIndicator state="warn" label="Connection degraded" />
            <StatusIndicator state="success" label="Worker ready" />
            <StatusIndicator state="danger" label="Audio failed" />
            <StatusIndicator state="idle" label="Idle" />
          </div>
          <CopyableValue
            label="Join link"
            value="https://viewer.example/join/4f1d2c9e-7b8a-4c55-9d0e-31a2b6c7d8e9"
            copyLabel="Copy"
            copyAriaLabel="Copy join link"
            onCopy={() => undefined}
          />
        </Panel>
        <Panel title="Settings" tone="default">
          <Switch label="Keep screen on" caption="Stops the display from sleeping" checked={keepOn} onChange={setKeepOn} info="Holds a wake lock while the app runs" />
          <Switch label="Share Wi-Fi with viewers" checked={share} onChange={setShare} />
          <Switch label="Unavailable" checked={false} onChange={() => undefined} disabled />
          <LanguagePicker />
          <div className="gallery-row">
            <LanguagePicker compact />
          </div>
        </Panel>
      </div>
      <Panel title="Badges and chips" tone="quiet">
        <div className="gallery-row">
          {tones.map((tone) => (
            <Badge key={tone} tone={tone}>
              {tone}
            </Badge>
          ))}
        </div>
        <div className="gallery-row">
          {tones.map((tone) => (
            <Chip key={tone} tone={tone}>
              {tone}
            </Chip>
          ))}
          <Chip tone="info" pressed={chip} onClick={() => setChip((was) => !was)}>
            Toggle chip
          </Chip>
        </div>
      </Panel>
      <Panel title="Forms">
        <EnterForm />
        <div className="ui-field-control-row">
          <TextInput aria-label="Invalid value" invalid defaultValue="not an address" />
          <Button>Check</Button>
        </div>
        <div className="gallery-row">
          <Dialogs />
        </div>
      </Panel>
      <Panel title="Lists">
        <ul className="ui-list">
          {["Sunday service", "Midweek study with a rather long title that has to be cut somewhere"].map((name) => (
            <li key={name} className="ui-list-row">
              <div className="ui-list-title">
                <span>{name}</span>
                <span className="ui-list-subtitle">Main hall</span>
              </div>
              <span className="ui-list-meta">10:30</span>
              <div className="ui-list-actions">
                <Button size="sm">Open</Button>
                <button type="button" className="ui-list-toggle" aria-expanded={name === "Sunday service"} aria-label="Details">
                  <Icon name="chevronDown" />
                </button>
              </div>
            </li>
          ))}
        </ul>
        <EmptyState
          icon="venue"
          title="No venues yet"
          body="Ask your venue admin to add you as a host of a venue."
          action={<Button variant="primary">Refresh</Button>}
        />
      </Panel>
      <Panel title="Icons">
        <div className="gallery-icons">
          {(Object.keys(iconSet) as IconName[]).map((name) => (
            <span key={name} className="gallery-icon">
              <Icon name={name} title={name} data-icon={name} mirror={name === "signOut"} />
              {name}
            </span>
          ))}
        </div>
      </Panel>
    </main>
  );
}

const i18n = createInstance();
void i18n
  .use(initReactI18next)
  .init({
    lng: "en",
    resources: { en: { common: english } },
    ns: ["common"],
    defaultNS: "common",
    interpolation: { escapeValue: false },
  })
  .then(() => {
    createRoot(document.getElementById("root")!).render(
      <StrictMode>
        <I18nextProvider i18n={i18n}>
          <Gallery />
        </I18nextProvider>
      </StrictMode>,
    );
  });
