import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { openModalLayer } from "./modalStack";
import "./modal.css";

export interface ModalLayerProps {
  // Read afresh each time, so the screen may replace it while the layer is open.
  onClose: () => void;
  children?: ReactNode;
}

// A backdrop attached directly to the body, above everything; pressing it outside the content does nothing.
export function ModalLayer({ onClose, children }: ModalLayerProps) {
  const [backdrop] = useState(() => {
    const element = document.createElement("div");
    element.className = "ui-modal-backdrop";
    return element;
  });
  const closeAction = useRef(onClose);
  useLayoutEffect(() => {
    closeAction.current = onClose;
  });
  useLayoutEffect(() => {
    document.body.appendChild(backdrop);
    const closeLayer = openModalLayer(backdrop, () => closeAction.current());
    return () => {
      backdrop.remove();
      closeLayer();
    };
  }, [backdrop]);
  return createPortal(children, backdrop);
}
