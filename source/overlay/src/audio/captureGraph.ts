// One microphone feeding the PCM worklet. The worklet node's output goes nowhere: the
// microphone is never played back.

import { appLogger, type AppLogger } from "../services/appLogger";
import { errorMessage } from "../services/errors";
import workletUrl from "./pcm-worklet-processor.ts?worker&url";

export const WORKLET_NAME = "audio-processor-worklet";
export const STOPPED_BEFORE_START = "Microphone capture was stopped before it started";

export interface CapturePort {
  postMessage(message: unknown): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

export interface CaptureNode {
  readonly port: CapturePort;
  disconnect(): void;
}

export interface CaptureSource {
  connect(node: CaptureNode): unknown;
  disconnect(): void;
}

export interface CaptureContext {
  readonly sampleRate: number;
  readonly state: string;
  readonly audioWorklet: { addModule(url: string): Promise<void> };
  createMediaStreamSource(stream: MediaStream): CaptureSource;
  resume(): Promise<void>;
  close(): Promise<void>;
}

export interface CapturePlatform {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  createAudioContext(): CaptureContext;
  createWorkletNode(context: CaptureContext, name: string): CaptureNode;
  // Address of the worklet module; the application's own built file.
  readonly workletModuleUrl: string;
}

export interface CaptureGraph {
  readonly sampleRate: number;
  start(onMessage: (message: unknown) => void): Promise<void>;
  switchDevice(deviceId: string): Promise<boolean>;
  stop(): void;
}

export const browserCapturePlatform: CapturePlatform = {
  getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  createAudioContext: () => new AudioContext() as unknown as CaptureContext,
  createWorkletNode: (context, name) => new AudioWorkletNode(context as unknown as AudioContext, name),
  workletModuleUrl: workletUrl,
};

// One load per context; a failed load is forgotten so the next graph tries again.
const moduleLoads = new WeakMap<CaptureContext, Promise<void>>();

function loadWorkletModule(context: CaptureContext, url: string): Promise<void> {
  let pending = moduleLoads.get(context);
  if (!pending) {
    pending = context.audioWorklet.addModule(url).catch((reason: unknown) => {
      moduleLoads.delete(context);
      throw reason;
    });
    moduleLoads.set(context, pending);
  }
  return pending;
}

function stopTracks(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

const exactDevice = (deviceId: string): MediaStreamConstraints => ({ audio: { deviceId: { exact: deviceId } } });
const anyDevice: MediaStreamConstraints = { audio: true };

export async function createCaptureGraph(
  platform: CapturePlatform,
  options: { deviceId?: string | null },
  logger: AppLogger = appLogger,
): Promise<CaptureGraph> {
  const context = platform.createAudioContext();
  try {
    await loadWorkletModule(context, platform.workletModuleUrl);
  } catch (reason) {
    context.close().catch(() => {});
    throw reason;
  }

  let deviceId = options.deviceId ?? "";
  let switchCounter = 0;
  let forwarding = false;
  let stopped = false;
  let stream: MediaStream | null = null;
  let source: CaptureSource | null = null;
  let node: CaptureNode | null = null;

  async function openStream(): Promise<MediaStream> {
    if (!deviceId) return platform.getUserMedia(anyDevice);
    try {
      return await platform.getUserMedia(exactDevice(deviceId));
    } catch {
      return platform.getUserMedia(anyDevice);
    }
  }

  return {
    sampleRate: context.sampleRate,

    async start(onMessage) {
      logger.info("captureGraph: start", { deviceId: deviceId || "default" });
      let opened: MediaStream | null = null;
      let madeSource: CaptureSource | null = null;
      try {
        opened = await openStream();
        if (stopped) throw new Error(STOPPED_BEFORE_START);
        if (context.state === "suspended") await context.resume();
        if (stopped) throw new Error(STOPPED_BEFORE_START);
        madeSource = context.createMediaStreamSource(opened);
        const madeNode = platform.createWorkletNode(context, WORKLET_NAME);
        madeSource.connect(madeNode);
        stream = opened;
        source = madeSource;
        node = madeNode;
      } catch (reason) {
        logger.warn("captureGraph: start failed", { deviceId: deviceId || "default", error: errorMessage(reason) });
        stopTracks(opened);
        madeSource?.disconnect();
        throw reason;
      }
      forwarding = true;
      node.port.onmessage = (event) => {
        if (forwarding) onMessage(event.data);
      };
      node.port.postMessage({ type: "start-recording" });
    },

    async switchDevice(nextId) {
      if (stopped) return false;
      const mine = ++switchCounter;
      if (!node) {
        deviceId = nextId;
        return true;
      }
      logger.info("captureGraph: switching device", { deviceId: nextId || "default" });
      const next = await platform.getUserMedia(nextId ? exactDevice(nextId) : anyDevice);
      if (stopped || mine !== switchCounter || !node) {
        stopTracks(next);
        return false;
      }
      const nextSource = context.createMediaStreamSource(next);
      nextSource.connect(node);
      source?.disconnect();
      stopTracks(stream);
      source = nextSource;
      stream = next;
      deviceId = nextId;
      return true;
    },

    stop() {
      const wasForwarding = forwarding;
      forwarding = false;
      if (stopped) return;
      stopped = true;
      if (node) {
        if (wasForwarding) node.port.postMessage({ type: "stop-recording" });
        node.port.onmessage = null;
        node.disconnect();
      }
      source?.disconnect();
      stopTracks(stream);
      stream = null;
      source = null;
      context.close().catch(() => {});
    },
  };
}
