import type { Locator, Page } from 'playwright-core';
import { settled } from './pages';

// What a reader of a built page cannot read: texts below the contrast they need, texts cut short,
// and boxes drawn over each other.

// WCAG contrast ratio of two computed rgb() colours.
export function contrast(first: string, second: string): number {
  const luminance = (colour: string) => {
    const [r, g, b] = colour.match(/[\d.]+/g)!.slice(0, 3).map((part) => {
      const channel = Number(part) / 255;
      return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// Every text in view against what is painted behind it, read from the screen with the texts
// taken away: the text's colour over each pixel of its line boxes, and the worst tenth of those
// pixels decides (so a border or an icon's edge under a letter does not). 4.5:1, or 3:1 for large
// text (24 px, or 18.66 px bold).
export async function contrastFaults(page: Page, root = '.velk-shell'): Promise<string[]> {
  // Colour transitions are held still while the texts go and come back: otherwise each text
  // would fade back in from transparent and be read half way.
  const still = await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  const blank = await page.addStyleTag({
    content: '*, *::before, *::after { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; }',
  });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const ground = (await page.screenshot({ animations: 'disabled' })).toString('base64');
  await blank.evaluate((style) => (style as Element).remove());
  const faults = await page.evaluate(async ([png, rootSelector]) => {
    type Rgba = [number, number, number, number];
    const image = new Image();
    image.src = 'data:image/png;base64,' + png;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const drawing = canvas.getContext('2d')!;
    drawing.drawImage(image, 0, 0);
    const pixels = drawing.getImageData(0, 0, canvas.width, canvas.height).data;
    const lin = (c: number) => {
      const v = c / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    // a screen's channels are whole numbers: their linear values are looked up, not raised to a
    // power for every pixel of every text
    const linear = Float64Array.from({ length: 256 }, (_, c) => lin(c));
    const luminance = (r: number, g: number, b: number) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    const pixelLuminance = (r: number, g: number, b: number) => 0.2126 * linear[r] + 0.7152 * linear[g] + 0.0722 * linear[b];
    // The part of a box that its scrolling or clipping ancestors let be seen: what a scrolled
    // pane hides under its edges is not on the screen.
    const seenPart = (element: Element, rect: { left: number; top: number; right: number; bottom: number }) => {
      let { left, top, right, bottom } = rect;
      for (let box = element.parentElement; box && box !== document.documentElement; box = box.parentElement) {
        const style = getComputedStyle(box);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const edge = box.getBoundingClientRect();
        if (style.overflowX !== 'visible') [left, right] = [Math.max(left, edge.left), Math.min(right, edge.right)];
        if (style.overflowY !== 'visible') [top, bottom] = [Math.max(top, edge.top), Math.min(bottom, edge.bottom)];
      }
      return { left, top, right, bottom };
    };
    const faults: string[] = [];
    const walker = document.createTreeWalker(document.querySelector(rootSelector)!, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement!;
      const text = node.textContent!.trim();
      if (!text || element.closest('[hidden], [aria-hidden="true"], :disabled, .sr-only')) continue;
      const style = getComputedStyle(element);
      if (style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
      const parts = style.color.match(/[\d.]+/g)!.map(Number);
      const colour: Rgba = [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
      if (colour[3] === 0) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = [...range.getClientRects()].map((line) => {
        const rect = seenPart(element, line);
        const left = Math.max(0, Math.ceil(rect.left)), right = Math.min(canvas.width, Math.floor(rect.right));
        const top = Math.max(0, Math.ceil(rect.top)), bottom = Math.min(canvas.height, Math.floor(rect.bottom));
        return { left, right, top, bottom };
      });
      const count = lines.reduce((sum, { left, right, top, bottom }) => sum + Math.max(0, right - left) * Math.max(0, bottom - top), 0);
      if (count === 0) continue;
      const ratios = new Float64Array(count);
      const a = colour[3];
      // an opaque text's own luminance is the same over every pixel
      const opaque = a === 1 ? luminance(colour[0], colour[1], colour[2]) : -1;
      let next = 0;
      for (const { left, right, top, bottom } of lines) {
        for (let y = top; y < bottom; y++) {
          for (let x = left; x < right; x++) {
            const at = (y * canvas.width + x) * 4;
            const [r, g, b] = [pixels[at], pixels[at + 1], pixels[at + 2]];
            const text = opaque >= 0 ? opaque : luminance(colour[0] * a + r * (1 - a), colour[1] * a + g * (1 - a), colour[2] * a + b * (1 - a));
            const behind = pixelLuminance(r, g, b);
            ratios[next++] = (Math.max(text, behind) + 0.05) / (Math.min(text, behind) + 0.05);
          }
        }
      }
      ratios.sort();  // a typed array sorts by value
      const worst = ratios[Math.floor(ratios.length / 10)];
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (worst < (large ? 3 : 4.5)) {
        faults.push(`${worst.toFixed(2)}:1 "${text.slice(0, 40)}" (${element.className || element.tagName}, ${style.color}, ${size}px)`);
      }
    }
    return faults;
  }, [ground, root] as const);
  await still.evaluate((style) => (style as Element).remove());
  return faults;
}


// Texts that do not fit where they stand, and boxes over one another, anywhere under `root`:
// a text cut by its box, a word broken across two lines, and two controls or text boxes that
// cover each other though neither holds the other.
export function layoutFaults(page: Page, root = '.velk-shell'): Promise<string[]> {
  return page.evaluate((rootSelector) => {
    const faults: string[] = [];
    const shown = (element: Element) => {
      if (element.closest('[hidden], [aria-hidden="true"], .sr-only')) return false;
      if (element.getClientRects().length === 0) return false;
      const style = getComputedStyle(element);
      return style.visibility !== 'hidden' && Number(style.opacity) !== 0;
    };
    // The part of a box that its scrolling or clipping ancestors let be seen: what a scrolled
    // pane hides under its edges is not on the screen.
    const seenPart = (element: Element, rect: { left: number; top: number; right: number; bottom: number }) => {
      let { left, top, right, bottom } = rect;
      for (let box = element.parentElement; box && box !== document.documentElement; box = box.parentElement) {
        const style = getComputedStyle(box);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const edge = box.getBoundingClientRect();
        if (style.overflowX !== 'visible') [left, right] = [Math.max(left, edge.left), Math.min(right, edge.right)];
        if (style.overflowY !== 'visible') [top, bottom] = [Math.max(top, edge.top), Math.min(bottom, edge.bottom)];
      }
      return { left, top, right, bottom };
    };
    const name = (element: Element) => `${element.tagName.toLowerCase()}${element.className && typeof element.className === 'string' ? '.' + element.className.trim().split(/\s+/).join('.') : ''}`;
    const holders = new Set<HTMLElement>();
    const walker = document.createTreeWalker(document.querySelector(rootSelector)!, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement!;
      const text = node.textContent!.trim();
      if (!text || element.closest('svg, option, select, style, script') || !shown(element)) continue;
      holders.add(element);
      // a word drawn on two lines was broken inside it (after a hyphen a line may end)
      const range = document.createRange();
      for (const word of node.textContent!.matchAll(/[^\s-]+-?/g)) {
        range.setStart(node, word.index!);
        range.setEnd(node, word.index! + word[0].length);
        const tops = new Set([...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => Math.round(rect.top)));
        if (tops.size > 1) faults.push(`word broken across lines: "${word[0]}" in ${name(element)}`);
      }
    }
    // a text cut by its own box, or by a box around it that hides what overflows
    for (const element of holders) {
      for (let box: HTMLElement | null = element; box && box !== document.body; box = box.parentElement) {
        const style = getComputedStyle(box);
        const clipsX = style.overflowX !== 'visible';
        if (clipsX && box.scrollWidth > box.clientWidth + 1 && style.overflowX !== 'auto' && style.overflowX !== 'scroll') {
          faults.push(`text cut: "${element.textContent!.trim().slice(0, 40)}" in ${name(box)}`);
          break;
        }
        if (style.display !== 'inline' && box !== element) break;
      }
    }
    // a select whose chosen option, or a text field whose text (its placeholder while it is empty),
    // is wider than the room inside the box: the browser cuts it at the edge or with an ellipsis
    const ruler = document.createElement('canvas').getContext('2d')!;
    const textWidth = (text: string, style: CSSStyleDeclaration) => {
      ruler.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      return ruler.measureText(text).width + (parseFloat(style.letterSpacing) || 0) * [...text].length;
    };
    const typed = new Set(['text', 'search', 'email', 'url', 'tel']);
    for (const field of document.querySelectorAll<HTMLSelectElement | HTMLInputElement>(`${rootSelector} :is(select, input)`)) {
      if (!shown(field)) continue;
      let text = '';
      let style = getComputedStyle(field);
      if (field instanceof HTMLSelectElement) {
        text = field.selectedOptions[0]?.text ?? '';
      } else if (typed.has(field.type)) {
        text = field.value;
        if (!text && field.placeholder) {
          text = field.placeholder;
          style = getComputedStyle(field, '::placeholder');
        }
      }
      if (!text.trim()) continue;
      const box = getComputedStyle(field);
      const room = field.clientWidth - parseFloat(box.paddingLeft) - parseFloat(box.paddingRight);
      const needed = textWidth(text, style);
      if (needed > room + 0.5) {
        faults.push(`${field instanceof HTMLSelectElement ? 'select' : 'field'} text cut: "${text.slice(0, 48)}" needs ${Math.ceil(needed)} px, has ${Math.floor(room)} px in ${name(field)}`);
      }
    }
    const boxes = [...holders, ...document.querySelectorAll<HTMLElement>(`${rootSelector} :is(button, input, select, textarea)`)].filter(
      (element, index, all) => all.indexOf(element) === index && shown(element),
    );
    const rects = boxes.map((element) => seenPart(element, element.getBoundingClientRect()));
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [a, b] = [boxes[i], boxes[j]];
        if (a.contains(b) || b.contains(a)) continue;
        const [p, q] = [rects[i], rects[j]];
        const width = Math.min(p.right, q.right) - Math.max(p.left, q.left);
        const height = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
        if (width > 2 && height > 2) faults.push(`overlap: ${name(a)} "${a.textContent!.trim().slice(0, 24)}" and ${name(b)} "${b.textContent!.trim().slice(0, 24)}"`);
      }
    }
    return faults;
  }, root);
}

// The lines in which a page answers: live regions and alerts.
const messageLines = ':is([aria-live], [role="status"], [role="alert"])';

// What a control's action writes in a message line must be on the screen when the action is over,
// as long as the control was on it: a line written outside the screen is a line the user does not
// see. `act` is the action (a click of the control, by default); the lines checked are those under
// `root` whose text it changed. With `failure`, each such line must also look like one: drawn in
// red, where the page's other texts are not.
export async function messageFaults(
  page: Page,
  control: Locator,
  options: { root?: string; act?: () => Promise<void>; failure?: boolean } = {},
): Promise<string[]> {
  const root = options.root ?? '.velk-shell';
  await control.scrollIntoViewIfNeeded();
  const label = ((await control.textContent()) ?? '').trim().slice(0, 30) || ((await control.getAttribute('aria-label')) ?? '');
  const before = await control.evaluate((element) => {
    const rect = element.getBoundingClientRect();
    return rect.top >= 0 && rect.bottom <= innerHeight;
  });
  if (!before) return [`control "${label}" is not on the screen before its action`];
  await page.evaluate(
    ([rootSelector, lines]) => {
      const shownText = (element: Element) => (element.closest('[hidden]') ? '' : (element.textContent ?? '').trim());
      (window as unknown as { __lines: Map<Element, string> }).__lines = new Map(
        [...document.querySelectorAll(`${rootSelector} ${lines}`)].map((line) => [line, shownText(line)]),
      );
    },
    [root, messageLines] as const,
  );
  await (options.act ? options.act() : control.click());
  const changed = await page.waitForFunction(
    ([rootSelector, lines]) => {
      const seen = (window as unknown as { __lines: Map<Element, string> }).__lines;
      const shownText = (element: Element) => (element.closest('[hidden]') ? '' : (element.textContent ?? '').trim());
      const now = [...document.querySelectorAll(`${rootSelector} ${lines}`)].filter((line) => {
        const text = shownText(line);
        return text !== '' && text !== seen.get(line);
      });
      return now.length > 0 ? now.map((line) => shownText(line)) : null;
    },
    [root, messageLines] as const,
    { timeout: 30_000 },
  );
  const texts = (await changed.jsonValue()) as string[];
  await settled(page);
  return page.evaluate(
    ([rootSelector, lines, control, failure]) => {
      const seen = (window as unknown as { __lines: Map<Element, string> }).__lines;
      const shownText = (element: Element) => (element.closest('[hidden]') ? '' : (element.textContent ?? '').trim());
      const faults: string[] = [];
      for (const line of document.querySelectorAll(`${rootSelector} ${lines}`)) {
        const text = shownText(line);
        if (text === '' || text === seen.get(line)) continue;
        let { top, bottom } = line.getBoundingClientRect();
        const height = bottom - top;
        for (let box = line.parentElement; box && box !== document.documentElement; box = box.parentElement) {
          const style = getComputedStyle(box);
          if (style.overflowY === 'visible') continue;
          const edge = box.getBoundingClientRect();
          [top, bottom] = [Math.max(top, edge.top), Math.min(bottom, edge.bottom)];
        }
        if (top < 0 || bottom > innerHeight || bottom - top < height - 1) {
          faults.push(`"${control}": its line "${text.slice(0, 48)}" is outside the screen (${Math.round(line.getBoundingClientRect().top)} px, the screen ${innerHeight} px)`);
        }
        if (failure) {
          const [r, g, b] = getComputedStyle(line).color.match(/[\d.]+/g)!.map(Number);
          if (!(r > 1.4 * g && r > 1.4 * b)) faults.push(`"${control}": its failure "${text.slice(0, 48)}" is not drawn as one (${getComputedStyle(line).color})`);
        }
      }
      return faults;
    },
    [root, messageLines, label, options.failure === true] as const,
  ).then((faults) => (faults.length || texts.length ? faults : [`"${label}": no line answered`]));
}
