// The audio worklet: runs on the audio rendering thread, turns the first input channel into
// blocks of 16-bit PCM with a level reading each. Built as a file of its own and loaded with
// audioWorklet.addModule, so it imports nothing at run time.

declare const sampleRate: number;
declare function registerProcessor(name: string, processor: new () => AudioWorkletProcessorBase): void;
declare class AudioWorkletProcessorBase {
  readonly port: MessagePort;
}
declare const AudioWorkletProcessor: typeof AudioWorkletProcessorBase;

const BLOCK_SAMPLES = 4096;

// Halves round upward, so -1 gives -32768 and 1 gives 32767.
function toInt16(x: number): number {
  return Math.round(x < 0 ? x * 32768 : x * 32767);
}

class PcmWorkletProcessor extends AudioWorkletProcessor {
  private isRecording = false;
  private readonly targetBufferSize = BLOCK_SAMPLES;
  private readonly audioBuffer = new Float32Array(BLOCK_SAMPLES);
  private bufferIndex = 0;
  private levelSumAbs = 0;
  private levelCount = 0;

  constructor() {
    super();
    this.port.onmessage = (event: MessageEvent) => {
      const type = (event.data as { type?: unknown } | null)?.type;
      if (type === "start-recording") {
        this.isRecording = true;
        this.bufferIndex = 0;
        this.levelSumAbs = 0;
        this.levelCount = 0;
        this.port.postMessage({ type: "recording-started", sampleRate });
      } else if (type === "stop-recording") {
        this.isRecording = false;
        this.sendBlock();
        this.port.postMessage({ type: "recording-stopped" });
      }
    };
  }

  process(inputs: Float32Array[][]): boolean {
    const channel = inputs[0]?.[0];
    if (!channel || channel.length === 0) return true;
    for (let i = 0; i < channel.length; i++) {
      let x = channel[i];
      if (!Number.isFinite(x)) x = 0;
      else if (x > 1) x = 1;
      else if (x < -1) x = -1;
      this.levelSumAbs += Math.abs(x);
      this.levelCount++;
      if (this.isRecording) this.audioBuffer[this.bufferIndex++] = x;
      if (this.levelCount >= this.targetBufferSize) {
        if (this.isRecording) {
          this.sendBlock();
          this.bufferIndex = 0;
        } else {
          this.port.postMessage({ type: "level", level: this.levelSumAbs / this.levelCount });
          this.levelSumAbs = 0;
          this.levelCount = 0;
        }
      }
    }
    return true;
  }

  // Hands the block's bytes over with the message; the page owns them afterwards.
  private sendBlock(): void {
    if (this.bufferIndex <= 0) return;
    const pcm = new Int16Array(this.bufferIndex);
    for (let i = 0; i < this.bufferIndex; i++) pcm[i] = toInt16(this.audioBuffer[i]);
    const level = this.levelCount > 0 ? this.levelSumAbs / this.levelCount : 0;
    this.port.postMessage({ type: "audio-data", buffer: pcm.buffer, samples: this.bufferIndex, level }, [pcm.buffer]);
    this.levelSumAbs = 0;
    this.levelCount = 0;
  }
}

registerProcessor("audio-processor-worklet", PcmWorkletProcessor);

// A module of its own for the type checker; it exports nothing.
export {};
