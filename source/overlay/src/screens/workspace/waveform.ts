export const WAVEFORM_WIDTH = 240;
export const WAVEFORM_HEIGHT = 60;

// One polyline through x = 0 .. width-1 of every k-th 16-bit sample; a missing sample counts as 0.
export function waveformPoints(samples: Int16Array, width = WAVEFORM_WIDTH, height = WAVEFORM_HEIGHT): Array<[number, number]> {
  const step = Math.max(1, Math.floor(samples.length / width));
  const mid = height / 2;
  const points: Array<[number, number]> = [];
  for (let x = 0; x < width; x += 1) points.push([x, mid - ((samples[x * step] ?? 0) / 32768) * mid]);
  return points;
}

export function drawWaveform(canvas: HTMLCanvasElement | null, samples: Int16Array): void {
  const context = canvas?.getContext?.("2d");
  if (!canvas || !context) return;
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.beginPath();
  context.lineWidth = 2;
  context.strokeStyle = "#22d3ee";
  waveformPoints(samples, canvas.width, canvas.height).forEach(([x, y], index) => (index === 0 ? context.moveTo(x, y) : context.lineTo(x, y)));
  context.stroke();
}
