import { metricsDefaults } from '../monitoring/metricsSettings';
import { idleFrameSnapshot, type FrameSnapshot, type Sample } from '../monitoring/sample';

// A metrics sample as the core sends it, with the given frame status and members.
export function metricsSample(frames: Partial<FrameSnapshot> = {}, rest: Partial<Sample> = {}): Sample {
  return {
    timestamp: 1,
    cpu: 12,
    ram: 40,
    cpuCores: [],
    gpuLoad: null,
    gpuTemp: null,
    gpuName: '',
    vramUsed: null,
    vramTotal: null,
    cpuTemp: null,
    ping: 20,
    packetLoss: 0,
    pingHistory: [20],
    pingMessage: '',
    ownCpu: 0.5,
    sampleMs: 3,
    settings: metricsDefaults,
    frames: { ...idleFrameSnapshot, ...frames },
    ...rest,
  };
}
