const revealSelector = '.home-hero, .module-launch, .settings-card, .glass, .workspace > .panel, .workspace > .stage';

// Staggers the cards of the shown page in as they scroll into view. Returns the undo operation.
export function attachRevealOnScroll(root: HTMLElement, enabled: boolean): () => void {
  if (!enabled || typeof IntersectionObserver === 'undefined') return () => undefined;
  const slot = Array.from(root.querySelectorAll<HTMLElement>('.module-slot')).find((candidate) => !candidate.hidden);
  if (!slot) return () => undefined;
  const cards = Array.from(slot.querySelectorAll<HTMLElement>(revealSelector));
  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        entry.target.classList.add('is-revealed');
        observer.unobserve(entry.target);
      }
    },
    { root, threshold: 0.04 },
  );
  cards.forEach((card, index) => {
    card.style.setProperty('--reveal-delay', `${(index % 3) * 45}ms`);
    card.classList.add('reveal-on-scroll');
    observer.observe(card);
  });
  return () => {
    observer.disconnect();
    for (const card of cards) {
      card.classList.remove('reveal-on-scroll', 'is-revealed');
      card.style.removeProperty('--reveal-delay');
    }
  };
}
