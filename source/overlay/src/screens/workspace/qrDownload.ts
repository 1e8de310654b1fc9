// The share dialog's QR file: "session-<id>-qr.png", with every character of the id other than
// letters, digits, "-" and "_" made "_" so that the id cannot shape the file's path.
export function qrFileName(sessionId: string): string {
  return `session-${sessionId.replace(/[^A-Za-z0-9_-]/g, "_")}-qr.png`;
}

// A download link clicked on the page's behalf; the main window's shell saves a PNG data address.
export function downloadDataUrl(dataUrl: string, fileName: string, doc: Document = document): void {
  const link = doc.createElement("a");
  link.href = dataUrl;
  link.download = fileName;
  link.rel = "noopener";
  doc.body.appendChild(link);
  link.click();
  link.remove();
}
