import { useEffect, useId, useRef, useState, type HTMLAttributes } from 'react';
import { vignetteGeometry, type EffectsConfig } from './effectsConfig';

const startSize = { width: 800, height: 450 };

// The Focus vignette over its box: black at the configured opacity outside a clear hole, with the
// hole's edge blurred by the softness. Nothing at all while Focus is off.
export function Vignette({ config, ...box }: { config: EffectsConfig } & HTMLAttributes<HTMLDivElement>) {
  const area = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(startSize);
  const ids = useId().replace(/:/g, '');
  const maskId = `focus-mask-${ids}`;
  const blurId = `focus-blur-${ids}`;

  useEffect(() => {
    const element = area.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      setSize({ width: width || startSize.width, height: height || startSize.height });
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const { width: w, height: h } = size;
  const { cx, cy, rx, ry, sigma } = vignetteGeometry(config, w, h);
  const holeProps = { fill: 'black', filter: sigma !== 0 ? `url(#${blurId})` : undefined };
  const hole =
    config.shape === 'rectangle' ? (
      <rect x={cx - rx} y={cy - ry} width={2 * rx} height={2 * ry} rx={8} {...holeProps} />
    ) : config.shape === 'circle' ? (
      <circle cx={cx} cy={cy} r={Math.min(rx, ry)} {...holeProps} />
    ) : (
      <ellipse cx={cx} cy={cy} rx={rx} ry={ry} {...holeProps} />
    );

  return (
    <div ref={area} {...box}>
      {config.focus && (
        <svg className="focus-mask" viewBox={`0 0 ${w} ${h}`} preserveAspectRatio="none" aria-hidden="true">
          <defs>
            {sigma !== 0 && (
              <filter id={blurId} x="-50%" y="-50%" width="200%" height="200%">
                <feGaussianBlur stdDeviation={sigma} />
              </filter>
            )}
            <mask id={maskId} maskUnits="userSpaceOnUse" x={0} y={0} width={w} height={h}>
              <rect x={0} y={0} width={w} height={h} fill="white" />
              {hole}
            </mask>
          </defs>
          <rect x={0} y={0} width={w} height={h} fill="black" fillOpacity={config.dim / 100} mask={`url(#${maskId})`} />
        </svg>
      )}
    </div>
  );
}
