import type { Page } from 'playwright-core';

// Waits until the cards in view have revealed themselves and finished fading in, and every
// animation that ends (a section entering, say) has ended.
export async function settled(page: Page) {
  // Two frames first: a transition that the last style change sets off has started by then, and
  // is waited for below instead of being read half way.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.waitForFunction(
    () =>
      Array.from(document.querySelectorAll('.reveal-on-scroll'))
        // a card in a hidden tab is never revealed: it is not on screen
        .filter((card) => card.getClientRects().length > 0 && card.getBoundingClientRect().top < innerHeight)
        .every((card) => card.classList.contains('is-revealed') && getComputedStyle(card).opacity === '1') &&
      document
        .getAnimations()
        .every((animation) => animation.playState !== 'running' || animation.effect?.getComputedTiming().endTime === Infinity),
  );
}
