import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

// Debian's fonts-jetbrains-mono ships TrueType files only.
const fontFolder = '/usr/share/fonts/truetype/jetbrains-mono';
const fontFiles = ['JetBrainsMono-Regular.ttf', 'JetBrainsMono-Bold.ttf'];

// Documents the program carries although no page refers to them: the decorative drawing under a
// content-hashed name beside the script, and the fonts next to their licence text (public/fonts).
function storedDocuments(): Plugin {
  return {
    name: 'pylarix-stored-documents',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        name: 'pylar-optic.svg',
        source: readFileSync(new URL('./src/assets/pylar-optic.svg', import.meta.url)),
      });
      for (const file of fontFiles) {
        this.emitFile({ type: 'asset', fileName: `fonts/${file}`, source: readFileSync(join(fontFolder, file)) });
      }
    },
  };
}

// Files start in the order given, as workers come free, and the run lasts until its last file
// ends. A fresh clone has no timings of earlier runs, so the files that take longest against the
// real program (screenshots of every view, the zoom and Color Studio pages, the whole app) are
// named here to start first, whatever their project; the others follow in their projects' order.
const longestFiles = [
  'desktopScreensDark', 'desktopScreensLight', 'desktopVisual', 'desktopApp', 'desktopPages', 'desktopVision',
  'desktopUpdates', 'desktopScreenFit', 'desktopHud', 'desktopScreensDarkLarger', 'desktopScreensLightLarger',
];
class LongestFirst extends BaseSequencer {
  async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    const rank = (file: TestSpecification) => {
      const index = longestFiles.findIndex((name) => file.moduleId.endsWith(`/${name}.test.ts`));
      return index < 0 ? longestFiles.length : index;
    };
    // the named files first; the rest by project, in the default order within one
    const sorted = await super.sort(files);
    const projects = [...new Set(sorted.map((file) => file.project.name))];
    const project = (file: TestSpecification) => projects.indexOf(file.project.name);
    return sorted
      .map((file, place) => ({ file, place }))
      .sort((a, b) => rank(a.file) - rank(b.file) || project(a.file) - project(b.file) || a.place - b.place)
      .map(({ file }) => file);
  }
}

// The page's cases against the Windows program under wine instead of the Linux build.
const underWine = Boolean(process.env.PYLARIX_WINDOWS_EXE);

export default defineConfig({
  plugins: [react(), storedDocuments()],
  // Relative addresses: the core serves every window's documents under that window's own path.
  base: './',
  build: {
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    sequence: { sequencer: LongestFirst },
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          // a busy machine renders a whole main view (with the zoom page and Color Studio) in jsdom
          // far slower than the 5 s default: a case that opens every category took over 40 s while
          // the machine ran several test runs at once
          testTimeout: 120_000,
          include: ['src/**/*.test.{ts,tsx}'],
          setupFiles: ['src/test/setup.ts'],
        },
      },
      {
        test: {
          name: 'e2e',
          environment: 'node',
          include: ['e2e/**/*.test.ts'],
          exclude: ['e2e/desktop*.test.ts', 'e2e/windows/**', 'e2e/offline/**'],
          // a page test drives a browser (and the program): on a loaded machine that takes long
          testTimeout: 90_000,
          hookTimeout: 60_000,
          // one more run for a test that fails; scripts/run-tests.mjs names it at the end
          retry: 1,
        },
      },
      // against the real program of the C++ build, or with PYLARIX_WINDOWS_EXE the Windows program
      // under wine (e2e/windows/pageCases.mjs runs them so)
      {
        test: {
          name: 'desktop',
          environment: 'node',
          include: ['e2e/desktop*.test.ts'],
          // a page test drives a browser (and the program): on a loaded machine that takes long;
          // under wine each start copies a prefix and starts wine's own services first
          testTimeout: underWine ? 180_000 : 90_000,
          hookTimeout: underWine ? 180_000 : 60_000,
          globalSetup: ['e2e/windows/winePrefix.ts'],
          // one more run for a test that fails; scripts/run-tests.mjs names it at the end
          retry: 1,
          // the program answers through its own threads and the page's next render: a poll waits
          // for that longer than the 1 s default when the machine is busy
          expect: { poll: { timeout: underWine ? 20_000 : 10_000 } },
        },
      },
      // against the real program in a network namespace with loopback alone: scripts/run-tests.mjs
      // runs this project under `unshare -rn`
      {
        test: {
          name: 'offline',
          environment: 'node',
          include: ['e2e/offline/*.test.ts'],
          // every page of every category opened in turn, against a program that waits on no host
          testTimeout: 300_000,
          hookTimeout: 60_000,
          retry: 1,
          expect: { poll: { timeout: 20_000 } },
        },
      },
      // against the Windows program under wine (PYLARIX_WINDOWS_EXE); run by its own ctest
      {
        test: {
          name: 'windows',
          environment: 'node',
          include: ['e2e/windows/*.test.ts'],
          globalSetup: ['e2e/windows/winePrefix.ts'],
          // each test starts wine in a fresh prefix before the program starts
          testTimeout: 180_000,
          hookTimeout: 180_000,
          expect: { poll: { timeout: 20_000 } },
        },
      },
    ],
  },
});
