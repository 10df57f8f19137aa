// Runs the page's tests: the component tests, then in one run the browser tests against a fresh
// build and those against the real program.
// Ends with the failed tests by name and one plain "N passed, N failed" line over all of them.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';

const work = mkdtempSync(join(tmpdir(), 'pylarix-page-tests-'));
let passed = 0;
let failed = 0;
let ok = true;
const failures = [];
const retried = [];
const durations = [];  // [seconds, project: file] of every file, for the longest ones at the end

function run(command, args) {
  const result = spawnSync(command, args, { stdio: 'inherit' });
  return result.status === 0;
}

// A command in a network namespace of its own, with its loopback up and nothing else.
const inOwnNetwork = (command, args) => ['unshare', ['-rn', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', command, ...args]];

// As many test files at once as the build may use cores (PYLARIX_JOBS), else one per core.
const workers = Number(process.env.PYLARIX_JOBS) > 0 ? Number(process.env.PYLARIX_JOBS) : availableParallelism();

// The project a test file belongs to, for the failures' names: the file's place tells it.
function projectOf(file) {
  if (file.startsWith('src/')) return 'unit';
  if (file.startsWith('e2e/offline/')) return 'offline';
  return /^e2e\/desktop[^/]*\.test\.ts$/.test(file) ? 'desktop' : 'e2e';
}

// Projects given together go in one run, so that a worker that one project's last files leave idle
// takes the next project's first files instead of waiting for them.
function vitest(projects, place = (command, args) => [command, args]) {
  const report = join(work, `${projects.join('-')}.json`);
  const clean = run(...place('npx', [
    'vitest', 'run', ...projects.flatMap((project) => ['--project', project]), `--maxWorkers=${workers}`,
    '--reporter=default', '--reporter=json', `--outputFile.json=${report}`,
  ]));
  try {
    const summary = JSON.parse(readFileSync(report, 'utf8'));
    passed += summary.numPassedTests;
    // a file that fails to load or to prepare (its tests then skipped) is a failure all the same
    failed +=
      summary.numFailedTests +
      summary.testResults.filter((file) => file.status === 'failed' && !file.assertionResults.some((test) => test.status === 'failed')).length;
    for (const file of summary.testResults) {
      const name = file.name.replace(/^.*\/ui\//, '');
      const project = projectOf(name);
      const tests = file.assertionResults.filter((test) => test.status === 'failed');
      if (file.endTime > file.startTime) durations.push([(file.endTime - file.startTime) / 1000, `${project}: ${name}`]);
      if (file.status === 'failed' && tests.length === 0) failures.push(`${project}: ${name}: ${file.message || 'did not load'}`);
      for (const test of tests) failures.push(`${project}: ${name}: ${test.fullName}`);
      for (const test of file.assertionResults) {
        if (test.status === 'passed' && test.failureMessages?.length) retried.push(`${project}: ${name}: ${test.fullName}`);
      }
    }
  } catch {
    failed += 1;
  }
  ok &&= clean;
}

// The component tests first, by themselves: a whole main view rendered in jsdom is slow enough
// without browsers beside it.
vitest(['unit']);
// A page the C++ build has just built (PYLARIX_PAGE_DIST) is the one its program carries: it is
// not built a second time. The browser tests run against it, and the desktop ones against the
// program of the C++ build (PYLARIX_BUILD_DIR, else ../build), which serves the same page.
const given = process.env.PYLARIX_PAGE_DIST;
if ((given && existsSync(join(given, 'index.html'))) || run('npm', ['run', '--silent', 'build'])) {
  vitest(['e2e', 'desktop']);
  // The Windows program resolves names as Windows does: this one is the Linux build's alone.
  if (!process.env.PYLARIX_WINDOWS_EXE) vitest(['offline'], inOwnNetwork);
} else {
  console.log('page build failed: browser tests not run');
  failed += 1;
  ok = false;
}
rmSync(work, { recursive: true, force: true });

// A run lasts at least as long as its longest file: these are the ones to split or speed up.
durations.sort((a, b) => b[0] - a[0]);
console.log('longest files:');
for (const [seconds, file] of durations.slice(0, 8)) console.log(`  ${seconds.toFixed(0).padStart(4)} s  ${file}`);

// the failed tests are named again here, where a log's last lines show them, and so are those
// that passed only on their second run
for (const test of retried) console.log(`PASSED ON A SECOND RUN ${test.split('\n')[0]}`);
for (const failure of failures) console.log(`FAILED ${failure.split('\n')[0]}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(ok && failed === 0 ? 0 : 1);
