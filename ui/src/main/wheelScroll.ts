// Lets the wheel scroll the nearest scrollable element under the pointer that can still move,
// so a list at its end hands the wheel to the area around it. Returns the detach operation.
export function attachWheelScroll(container: HTMLElement): () => void {
  const onWheel = (event: WheelEvent) => {
    if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.deltaY === 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target || target.closest('select, textarea, [contenteditable]:not([contenteditable="false"])')) return;
    const down = event.deltaY > 0;
    for (let element: Element | null = target; element; element = element.parentElement) {
      if (element instanceof HTMLElement && canScroll(element, down)) {
        element.scrollTop += event.deltaY * wheelUnit(element, event.deltaMode);
        event.preventDefault();
        return;
      }
      if (element === container) return;
    }
  };
  container.addEventListener('wheel', onWheel, { passive: false });
  return () => container.removeEventListener('wheel', onWheel);
}

function canScroll(element: HTMLElement, down: boolean): boolean {
  const overflow = getComputedStyle(element).overflowY;
  if (overflow !== 'auto' && overflow !== 'scroll') return false;
  const range = element.scrollHeight - element.clientHeight;
  if (range <= 1) return false;
  return down ? element.scrollTop < range - 1 : element.scrollTop > 0;
}

function wheelUnit(element: HTMLElement, mode: number): number {
  if (mode === WheelEvent.DOM_DELTA_LINE) {
    const lineHeight = parseFloat(getComputedStyle(element).lineHeight);
    return Number.isFinite(lineHeight) ? lineHeight : 20;
  }
  if (mode === WheelEvent.DOM_DELTA_PAGE) return element.clientHeight;
  return 1;
}
