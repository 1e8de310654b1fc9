// The QR widget of an overlay: the join link's code and an optional caption under it.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { generateQr as defaultGenerateQr, type QrGenerator } from "./generateQr";

export interface OverlayQrProps {
  url: string;
  caption?: string;
  generateQr?: QrGenerator;
}

export function OverlayQr({ url, caption = "", generateQr = defaultGenerateQr }: OverlayQrProps) {
  const { t } = useTranslation();
  const [image, setImage] = useState<string | null>(null);
  useEffect(() => {
    // A result for an older link, or after the view went away, is dropped.
    let current = true;
    setImage(null);
    generateQr(url).then(
      (made) => current && setImage(made),
      () => current && setImage(null),
    );
    return () => {
      current = false;
    };
  }, [url, generateQr]);
  return (
    <div className="overlay-window__qr">
      {image && <img src={image} alt={t("overlay.joinUrl")} />}
      {caption !== "" && <p className="overlay-window__custom-text">{caption}</p>}
    </div>
  );
}
