import { afterEach, describe, expect, it } from 'vitest';
import { attachWheelScroll } from './wheelScroll';

function scrollable(element: HTMLElement, range: { height: number; client: number; top: number }) {
  element.style.overflowY = 'auto';
  element.style.lineHeight = '18px';
  Object.defineProperty(element, 'scrollHeight', { configurable: true, value: range.height });
  Object.defineProperty(element, 'clientHeight', { configurable: true, value: range.client });
  element.scrollTop = range.top;
  // jsdom keeps no layout: let scrollTop hold whatever is set
  let top = range.top;
  Object.defineProperty(element, 'scrollTop', { configurable: true, get: () => top, set: (value: number) => (top = value) });
}

function wheel(target: Element, init: WheelEventInit) {
  const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

let detach: () => void = () => undefined;
afterEach(() => detach());

function fixture() {
  document.body.innerHTML = `
    <div id="content"><div id="page"><ul id="list"><li id="item">x</li></ul><select id="pick"><option>a</option></select>
    <div contenteditable="true" id="note">n</div></div></div>`;
  const content = document.getElementById('content')!;
  const list = document.getElementById('list')!;
  scrollable(content, { height: 2000, client: 500, top: 100 });
  scrollable(list, { height: 300, client: 100, top: 0 });
  detach = attachWheelScroll(content);
  return { content, list, item: document.getElementById('item')! };
}

describe('wheel scrolling', () => {
  it('scrolls the innermost scrollable element that can still move', () => {
    const { content, list, item } = fixture();
    expect(wheel(item, { deltaY: 40 }).defaultPrevented).toBe(true);
    expect(list.scrollTop).toBe(40);
    expect(content.scrollTop).toBe(100);

    list.scrollTop = 199.5; // at its bottom, within a pixel
    wheel(item, { deltaY: 40 });
    expect(list.scrollTop).toBe(199.5);
    expect(content.scrollTop).toBe(140);
  });

  it('hands an upward wheel at the top of a list to its ancestor', () => {
    const { content, list, item } = fixture();
    wheel(item, { deltaY: -30 });
    expect(list.scrollTop).toBe(0);
    expect(content.scrollTop).toBe(70);
  });

  it.each([
    ['lines', WheelEvent.DOM_DELTA_LINE, 3, 100 + 3 * 18],
    ['pages', WheelEvent.DOM_DELTA_PAGE, 1, 100 + 500],
    ['pixels', WheelEvent.DOM_DELTA_PIXEL, 25, 125],
  ])('measures a delta in %s', (_, deltaMode, deltaY, top) => {
    const { content } = fixture();
    wheel(document.getElementById('page')!, { deltaY, deltaMode });
    expect(content.scrollTop).toBe(top);
  });

  it.each([
    ['over a select', 'pick', { deltaY: 40 }],
    ['over an editable element', 'note', { deltaY: 40 }],
    ['with Ctrl held', 'item', { deltaY: 40, ctrlKey: true }],
    ['with the Windows key held', 'item', { deltaY: 40, metaKey: true }],
    ['without a vertical delta', 'item', { deltaX: 40 }],
  ])('leaves the wheel alone %s', (_, id, init) => {
    const { content, list } = fixture();
    const event = wheel(document.getElementById(id)!, init);
    expect(event.defaultPrevented).toBe(false);
    expect([content.scrollTop, list.scrollTop]).toEqual([100, 0]);
  });

  it('leaves a wheel that was already handled, and stops after detaching', () => {
    const { content, item } = fixture();
    item.addEventListener('wheel', (event) => event.preventDefault(), { once: true });
    wheel(item, { deltaY: 40 });
    expect(content.scrollTop).toBe(100);
    detach();
    expect(wheel(document.getElementById('page')!, { deltaY: 40 }).defaultPrevented).toBe(false);
  });
});
