import type { CrosshairConfig } from './crosshairDocument';

type Context = Pick<
  CanvasRenderingContext2D,
  | 'clearRect'
  | 'save'
  | 'restore'
  | 'translate'
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'arc'
  | 'stroke'
  | 'fill'
  | 'globalAlpha'
  | 'lineCap'
  | 'lineJoin'
  | 'lineWidth'
  | 'strokeStyle'
  | 'fillStyle'
>;

// Draws the crosshair centred in an area of width × height canvas units (y pointing down).
export function drawCrosshair(context: Context, config: CrosshairConfig, width: number, height: number): void {
  context.clearRect(0, 0, width, height);
  if (!config.enabled) return;
  const { size, gap, thickness, outline } = config;

  context.save();
  context.translate(width / 2, height / 2);
  context.globalAlpha = config.opacity;
  context.lineCap = 'square';
  context.lineJoin = 'round';

  // the outline is a wider stroke under the line
  const strokeStep = (path?: Path2D) => {
    const stroke = () => (path ? context.stroke(path) : context.stroke());
    if (outline > 0) {
      context.strokeStyle = config.outlineColor;
      context.lineWidth = thickness + 2 * outline;
      stroke();
    }
    context.strokeStyle = config.color;
    context.lineWidth = thickness;
    stroke();
  };

  const cross = (withTop: boolean) => {
    context.beginPath();
    const arm = (x1: number, y1: number, x2: number, y2: number) => {
      context.moveTo(x1, y1);
      context.lineTo(x2, y2);
    };
    arm(-gap, 0, -gap - size, 0);
    arm(gap, 0, gap + size, 0);
    if (withTop) arm(0, -gap, 0, -gap - size);
    arm(0, gap, 0, gap + size);
    strokeStep();
  };

  switch (config.shape) {
    case 'dot':
      context.beginPath();
      context.arc(0, 0, Math.max(1, size / 5), 0, Math.PI * 2);
      if (outline > 0) {
        context.strokeStyle = config.outlineColor;
        context.lineWidth = 2 * outline;
        context.stroke();
      }
      context.fillStyle = config.color;
      context.fill();
      break;
    case 'ring':
      context.beginPath();
      context.arc(0, 0, size / 2, 0, Math.PI * 2);
      strokeStep();
      break;
    case 'chevron':
      context.beginPath();
      context.moveTo(-size, size / 2);
      context.lineTo(0, -size / 2);
      context.lineTo(size, size / 2);
      strokeStep();
      break;
    case 'custom': {
      let path: Path2D | undefined;
      try {
        // not scaled by size: the path is in canvas units around the centre
        path = new Path2D(config.customPath);
      } catch {
        path = undefined;
      }
      if (path) strokeStep(path);
      else cross(true);
      break;
    }
    default:
      cross(config.shape !== 't-shape');
  }
  context.restore();
}
