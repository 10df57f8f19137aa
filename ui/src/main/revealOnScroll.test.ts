import { afterEach, describe, expect, it, vi } from 'vitest';
import { attachRevealOnScroll } from './revealOnScroll';

class FakeObserver {
  static last: FakeObserver;
  observed = new Set<Element>();
  constructor(
    public callback: IntersectionObserverCallback,
    public options: IntersectionObserverInit,
  ) {
    FakeObserver.last = this;
  }
  observe(element: Element) {
    this.observed.add(element);
  }
  unobserve(element: Element) {
    this.observed.delete(element);
  }
  disconnect() {
    this.observed.clear();
  }
  show(element: Element) {
    this.callback([{ target: element, isIntersecting: true } as IntersectionObserverEntry], this as unknown as IntersectionObserver);
  }
}

afterEach(() => vi.unstubAllGlobals());

function content() {
  document.body.innerHTML = `
    <main id="content">
      <section class="module-slot" data-module="config" hidden><div class="settings-card" id="hidden-card"></div></section>
      <section class="module-slot" data-module="home">
        <header class="home-hero" id="a"></header>
        <button class="module-launch" id="b"></button><button class="module-launch" id="c"></button>
        <div class="glass" id="d"></div>
        <div class="workspace"><div class="panel" id="e"></div><div><div class="panel" id="nested"></div></div></div>
      </section>
    </main>`;
  return document.getElementById('content')!;
}

describe('reveal on scroll', () => {
  it('staggers the cards of the shown slot and reveals each once it is in view', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const root = content();
    const undo = attachRevealOnScroll(root, true);
    const cards = Array.from(root.querySelectorAll<HTMLElement>('.reveal-on-scroll'));
    expect(cards.map((card) => card.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(cards.map((card) => card.style.getPropertyValue('--reveal-delay'))).toEqual(['0ms', '45ms', '90ms', '0ms', '45ms']);
    expect(FakeObserver.last.options).toEqual({ root, threshold: 0.04 });

    FakeObserver.last.show(cards[1]);
    expect(cards[1].classList.contains('is-revealed')).toBe(true);
    expect(FakeObserver.last.observed.has(cards[1])).toBe(false);
    expect(FakeObserver.last.observed.size).toBe(4);

    undo();
    expect(root.querySelectorAll('.reveal-on-scroll, .is-revealed')).toHaveLength(0);
    expect(cards[0].style.getPropertyValue('--reveal-delay')).toBe('');
    expect(FakeObserver.last.observed.size).toBe(0);
  });

  it('does nothing when switched off or without an intersection observer', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const root = content();
    attachRevealOnScroll(root, false)();
    expect(root.querySelectorAll('.reveal-on-scroll')).toHaveLength(0);
    vi.stubGlobal('IntersectionObserver', undefined);
    attachRevealOnScroll(root, true);
    expect(root.querySelectorAll('.reveal-on-scroll')).toHaveLength(0);
  });
});
