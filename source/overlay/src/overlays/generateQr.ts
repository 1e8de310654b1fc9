// PNG data address of a join link's QR code, or null. The encoder is loaded on first use.

export type QrGenerator = (link: string) => Promise<string | null>;

export const QR_WIDTH_PX = 256;

export const generateQr: QrGenerator = async (link) => {
  if (link === "") return null;
  try {
    const { toDataURL } = await import("qrcode");
    return await toDataURL(link, {
      type: "image/png",
      width: QR_WIDTH_PX,
      margin: 1,
      errorCorrectionLevel: "M",
      color: { dark: "#000000", light: "#ffffff" },
    });
  } catch {
    return null;
  }
};
