import { useEffect, useRef, useState } from 'react';
import { inDesktopApp, invokeCommand, useCoreEvent } from '../shell/bridge';
import { crosshairDefaults, normalizeCrosshairConfig, type CrosshairConfig } from './crosshairDocument';
import { drawCrosshair } from './drawCrosshair';

// The whole view of the crosshair window: the applied crosshair at the window's centre, drawn at
// the display's pixel density so that its units are logical pixels.
export function CrosshairOverlayView() {
  const [config, setConfig] = useState<CrosshairConfig>(crosshairDefaults);
  const [, setResized] = useState(0);
  const canvas = useRef<HTMLCanvasElement>(null);

  useCoreEvent<CrosshairConfig>('crosshair-update', ({ payload }) => setConfig(payload));

  useEffect(() => {
    if (!inDesktopApp()) return;
    let mounted = true;
    invokeCommand<unknown>('get_crosshair_config').then(
      (applied) => {
        if (mounted && applied !== null) setConfig(normalizeCrosshairConfig(applied));
      },
      (error) => console.error('Не удалось загрузить конфигурацию прицела', error),
    );
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    const resized = () => setResized((count) => count + 1);
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, []);

  useEffect(() => {
    const element = canvas.current;
    if (!element) return;
    const ratio = window.devicePixelRatio || 1;
    const width = window.innerWidth;
    const height = window.innerHeight;
    element.width = Math.round(width * ratio);
    element.height = Math.round(height * ratio);
    element.style.width = `${width}px`;
    element.style.height = `${height}px`;
    const context = element.getContext('2d');
    if (!context) return;
    context.scale(ratio, ratio);
    drawCrosshair(context, config, width, height);
  });

  return <canvas ref={canvas} className="overlay-canvas" data-view="CrosshairOverlayView" />;
}
