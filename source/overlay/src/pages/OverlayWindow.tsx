export function OverlayWindow() {
  return <div className="overlay-window" />;
}
