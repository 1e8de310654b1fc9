export function ControlPanel() {
  return <main className="control-panel" />;
}
