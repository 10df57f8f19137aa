// Runs the page's tests: the component tests, then the browser tests against a fresh build, then
// the browser tests against the real program.
// Ends with one plain "N passed, N failed" line over all of them.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const work = mkdtempSync(join(tmpdir(), 'pylarix-page-tests-'));
let passed = 0;
let failed = 0;
let ok = true;

function run(command, args) {
  const result = spawnSync(command, args, { stdio: 'inherit' });
  return result.status === 0;
}

function vitest(project) {
  const report = join(work, `${project}.json`);
  const clean = run('npx', ['vitest', 'run', '--project', project, '--reporter=default', '--reporter=json', `--outputFile.json=${report}`]);
  try {
    const summary = JSON.parse(readFileSync(report, 'utf8'));
    passed += summary.numPassedTests;
    // a file that fails to load or to prepare (its tests then skipped) is a failure all the same
    failed +=
      summary.numFailedTests +
      summary.testResults.filter((file) => file.status === 'failed' && !file.assertionResults.some((test) => test.status === 'failed')).length;
  } catch {
    failed += 1;
  }
  ok &&= clean;
}

vitest('unit');
if (run('npm', ['run', '--silent', 'build'])) {
  vitest('e2e');
  // the same page as the program of the C++ build serves it (PYLARIX_BUILD_DIR, else ../build)
  vitest('desktop');
} else {
  console.log('page build failed: browser tests not run');
  failed += 1;
  ok = false;
}
rmSync(work, { recursive: true, force: true });

console.log(`${passed} passed, ${failed} failed`);
process.exit(ok && failed === 0 ? 0 : 1);
