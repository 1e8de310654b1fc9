import { useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { isComposing } from "./composition";
import { useGeneratedId } from "./generatedId";
import { Icon } from "./icons";
import { joinClassNames } from "./joinClassNames";
import "./info-popover.css";

export interface InfoPopoverProps {
  // What the note is about; the button reads "More about <label>".
  label: string;
  body: ReactNode;
  className?: string;
}

export function InfoPopover({ label, body, className }: InfoPopoverProps) {
  const { t } = useTranslation("common");
  const [open, setOpen] = useState(false);
  const noteId = useGeneratedId("info-note");

  // Escape closes an open note only; the layer under it keeps its own Escape.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !open || isComposing(event.nativeEvent)) return;
    event.preventDefault();
    event.stopPropagation();
    setOpen(false);
  };

  return (
    <span className={joinClassNames("info-popover", className)} onKeyDown={onKeyDown}>
      <button
        type="button"
        className="info-popover-button"
        aria-label={t("helpers.moreAbout", { label })}
        aria-expanded={open}
        aria-controls={open ? noteId : undefined}
        onClick={() => setOpen((wasOpen) => !wasOpen)}
      >
        <Icon name="info" />
      </button>
      {open && (
        <span role="note" id={noteId} className="info-popover-note">
          {body}
        </span>
      )}
    </span>
  );
}
