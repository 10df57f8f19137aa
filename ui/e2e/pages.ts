import type { Page } from 'playwright-core';

// Waits until the cards in view have revealed themselves and finished fading in, and every
// animation that ends (a section entering, say) has ended.
export async function settled(page: Page) {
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
