// The few movements that style rules alone cannot start. Every one of them honours the
// system's reduced-motion preference, read anew at each call.

const EXIT_EASING = 'cubic-bezier(0.4, 0, 1, 1)';
const EXIT_FALLBACK_MS = 110;
const SLIDE_PX = 14;

export function reducedMotion() {
  return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
}

// Slides an element out: back (negative direction) to the right, forward to the left, so
// content never leaves towards the side the next content comes from. Resolves when it is
// out, or at once where it cannot move; the caller then replaces it.
export function leave(element, direction) {
  if (reducedMotion() || typeof element.animate !== 'function') return Promise.resolve();
  const shift = direction < 0 ? SLIDE_PX : -SLIDE_PX;
  const animation = element.animate(
    [
      { opacity: 1, transform: 'translateX(0)' },
      { opacity: 0, transform: `translateX(${shift}px)` },
    ],
    { duration: exitMs(), easing: EXIT_EASING, fill: 'forwards' },
  );
  return animation.finished.then(
    () => animation.cancel(),
    () => {},
  );
}

// Numbers elements for a staggered entrance; returns the next free number, so a page's
// blocks and then its list rows can be counted in one run.
export function stagger(elements, start = 0) {
  let next = start;
  for (const element of elements) {
    element.style.setProperty('--i', String(next));
    next += 1;
  }
  return next;
}

// Marks an element as just opened for `duration` ms (no time under reduced motion); the
// style sheet plays the entrance while the class is on.
export function opening(element, duration = 700, done) {
  element.classList.add('is-opening');
  setTimeout(
    () => {
      element.classList.remove('is-opening');
      done?.();
    },
    reducedMotion() ? 0 : duration,
  );
}

// Closes a modal dialog after a short fade. A dialog already fading is left alone, so two
// calls close it once.
export function closeDialog(dialog) {
  if (!dialog.open || dialog.dataset.closing) return;
  if (reducedMotion() || typeof dialog.animate !== 'function') {
    dialog.close();
    return;
  }
  dialog.dataset.closing = 'true';
  const animation = dialog.animate(
    [
      { opacity: 1, transform: 'scale(1)' },
      { opacity: 0, transform: 'scale(0.97)' },
    ],
    { duration: exitMs(), easing: EXIT_EASING, fill: 'forwards' },
  );
  const close = () => {
    dialog.close();
    // Cleared after closing, so a dialog shown again is visible and can close again.
    animation.cancel();
    delete dialog.dataset.closing;
  };
  animation.finished.then(close, close);
}

// Lets Escape close the dialog through the same fade.
export function animateDialogClose(dialog) {
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    closeDialog(dialog);
  });
}

// The exit duration from the style sheet's `--motion-exit` token, in milliseconds.
function exitMs() {
  const token = getComputedStyle(document.documentElement).getPropertyValue('--motion-exit').trim();
  const value = Number.parseFloat(token);
  if (!Number.isFinite(value)) return EXIT_FALLBACK_MS;
  return token.endsWith('ms') || !token.endsWith('s') ? value : value * 1000;
}
