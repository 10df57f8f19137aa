import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.__PYLARIX__;
  document.documentElement.className = '';
});

// jsdom draws nothing: a canvas has no context, as in a browser that cannot give one.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
