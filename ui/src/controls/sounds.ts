// The interface click: a short synthesised tick, at most one every 90 ms.

let audio: AudioContext | undefined;
let lastClick = -Infinity;

export const clickSpacingMs = 90;

export function playClickSound(): void {
  const now = performance.now();
  if (now - lastClick < clickSpacingMs) return;
  lastClick = now;
  try {
    audio ??= new AudioContext();
    audio.resume().catch(() => undefined);
    const t = audio.currentTime;
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.setValueAtTime(660, t);
    oscillator.frequency.exponentialRampToValueAtTime(440, t + 0.035);
    gain.gain.setValueAtTime(0, t);
    gain.gain.linearRampToValueAtTime(0.018, t + 0.004);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.045);
    oscillator.connect(gain);
    gain.connect(audio.destination);
    oscillator.onended = () => {
      oscillator.disconnect();
      gain.disconnect();
    };
    oscillator.start(t);
    oscillator.stop(t + 0.05);
  } catch {
    // no sound is no failure
  }
}

const clickable = 'button, a, input[type="checkbox"], select';

// While enabled, clicks on the root's enabled buttons, links, checkboxes and selects and the
// movement of its range sliders play the click. Returns what detaches it.
export function attachInterfaceSounds(root: HTMLElement, enabled: boolean): () => void {
  if (!enabled) return () => undefined;
  const onClick = (event: Event) => {
    const target = event.target instanceof Element ? event.target.closest(clickable) : null;
    if (!target || !root.contains(target)) return;
    if ((target as HTMLButtonElement).disabled) return;
    playClickSound();
  };
  const onInput = (event: Event) => {
    if (event.target instanceof HTMLInputElement && event.target.type === 'range') playClickSound();
  };
  root.addEventListener('click', onClick);
  root.addEventListener('input', onInput);
  return () => {
    root.removeEventListener('click', onClick);
    root.removeEventListener('input', onInput);
  };
}
