// A wine prefix built once for a run against the Windows program (PYLARIX_WINDOWS_EXE): each
// start of the program then gets a copy of it, as fresh as a prefix wine builds itself, without
// the seconds wine takes to build one.
import { spawnSync } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import { appendFileSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    winePrefix: string;
    loopbackGuard: string;
  }
}

export const wine = ['/usr/lib/wine/wine64', '/usr/bin/wine64', '/usr/bin/wine'].find((path) => existsSync(path)) ?? 'wine';

// The program under test reaches loopback only: wine runs with the guard of
// scripts/loopback_only.c preloaded, so the update check's and the services' names are never
// looked up on the machine's resolver and no packet goes to another address. Built once a run, by
// the set-up below, into the run's own folder, which goes when the run ends: a test worker is
// ended without running its exit handlers, so whatever one made for itself would stay.
function buildLoopbackGuard(folder: string): string {
  const library = join(folder, 'loopback_only.so');
  const source = fileURLToPath(new URL('../../../scripts/loopback_only.c', import.meta.url));
  const built = spawnSync('cc', ['-shared', '-fPIC', '-O2', '-o', library, source, '-ldl'], { stdio: 'inherit' });
  if (built.status !== 0) throw new Error(`the loopback guard did not build (${built.error?.message ?? `exit ${built.status}`})`);
  return library;
}

// wine's own ping.exe would send real echo requests (the guard refuses them too): the program's
// monitoring finds no ping, its "no reply" outcome. `loopbackGuard` is the library the set-up
// built (inject('loopbackGuard') in a test).
export function wineEnvironment(loopbackGuard: string): Record<string, string> {
  return { WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=;ping.exe=d', LD_PRELOAD: loopbackGuard };
}

// A path of this machine as a program under wine sees it, on the drive of the Unix root (Z:).
export const windowsPath = (path: string) => `Z:${path.replace(/\//g, '\\')}`;

// Another program on the test desktop (tests/app/win32/wine_desk.cpp), when the run has it.
export const wineDesk = process.env.PYLARIX_WINE_DESK;

// The prefix's default browser for web addresses: wine's own would hand them to a browser of this
// machine. It is wine_desk.exe, which writes each address it is given to the file WINE_DESK_LOG
// names; without it, a program that is not there, so that no address ever opens.
function defaultBrowser(prefix: string, environment: NodeJS.ProcessEnv): void {
  const program = wineDesk ? windowsPath(wineDesk) : 'C:\\windows\\pylarix-no-browser.exe';
  const command = `"${program}" browser "%1"`;
  const quoted = `"${command.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
  const lines = ['Windows Registry Editor Version 5.00', ''];
  for (const scheme of ['http', 'https']) {
    lines.push(`[HKEY_LOCAL_MACHINE\\Software\\Classes\\${scheme}\\shell\\open\\command]`, `@=${quoted}`, '');
  }
  const file = join(prefix, 'default-browser.reg');
  writeFileSync(file, lines.join('\r\n'));
  const written = spawnSync(wine, ['regedit', '/S', windowsPath(file)], { env: environment, stdio: 'ignore', timeout: 120_000 });
  spawnSync('wineserver', ['-w'], { env: environment, stdio: 'ignore', timeout: 60_000 });
  rmSync(file, { force: true });
  if (written.status !== 0) throw new Error(`the default browser of the prefix ${prefix} was not set (exit ${written.status})`);
}

// wine links the prefix's Documents, Desktop and the like to the same folders of HOME when they
// exist there: with an empty HOME they are folders of the prefix itself, which a copy keeps.
// The prefix reports Windows 10 build 19045, as scripts/wine-run's do.
function buildPrefix(folder: string, loopbackGuard: string): string {
  const prefix = join(folder, 'prefix');
  const home = join(folder, 'home');
  mkdirSync(home);
  const environment = { ...process.env, ...wineEnvironment(loopbackGuard), WINEPREFIX: prefix, HOME: home };
  const version = fileURLToPath(new URL('../../../scripts/windows10.reg', import.meta.url));
  const built = spawnSync(wine, ['regedit', '/S', windowsPath(version)], { env: environment, stdio: 'ignore', timeout: 180_000 });
  spawnSync('wineserver', ['-w'], { env: environment, stdio: 'ignore', timeout: 60_000 });
  if (built.status !== 0 || !existsSync(join(prefix, 'system.reg'))) {
    throw new Error(`wine could not build a prefix in ${prefix} (${built.error?.message ?? `exit ${built.status}`})`);
  }
  defaultBrowser(prefix, environment);
  return prefix;
}

// The copy for one start. The system folder's libraries, most of the prefix by size, are linked,
// not copied: wine never writes them in place. The registry and the users' folders, which the
// program changes, are copies.
//
// Each copy has a wineserver of its own: wine finds a prefix's server by the prefix folder's inode
// under one folder of /tmp, the one the prefix's file "wineserver" names (Debian's wine), and a
// copy made after another one's removal mostly gets that one's inode back. A server still running
// there would take the new start in, with the registry and the environment of the start before:
// the server makes the program's connections, so the loopback guard's name table it reads would
// be that start's (gone), and no request would reach a test service. So each copy names a server
// folder of its own, which removeServerFolder takes away once its wine has ended.
export function copyPrefix(template: string, prefix: string): void {
  mkdirSync(join(prefix, 'drive_c'), { recursive: true });
  for (const entry of readdirSync(template)) {
    if (entry === 'drive_c' || entry === serverFile) continue;
    cpSync(join(template, entry), join(prefix, entry), { recursive: true, verbatimSymlinks: true });
  }
  if (existsSync(join(template, serverFile))) {
    const folder = mkdtempSync(join(serverRoot, 'wine-'));
    writeFileSync(join(prefix, serverFile), basename(folder), { mode: 0o400 });
  }
  for (const entry of readdirSync(join(template, 'drive_c'))) {
    const from = join(template, 'drive_c', entry);
    const to = join(prefix, 'drive_c', entry);
    if (entry === 'windows') {
      const linked = spawnSync('cp', ['-al', from, to], { stdio: 'ignore' });
      if (linked.status !== 0) cpSync(from, to, { recursive: true, verbatimSymlinks: true });
    } else {
      cpSync(from, to, { recursive: true, verbatimSymlinks: true });
    }
  }
}

// The prefix's server folder as Debian's wine keeps it: a folder of /tmp whose name the prefix's
// file "wineserver" holds.
const serverFile = 'wineserver';
const serverRoot = '/tmp';

// Removes the server folder of a prefix copy whose wine has ended.
export function removeServerFolder(prefix: string): void {
  let name: string;
  try {
    name = readFileSync(join(prefix, serverFile), 'utf8').trim();
  } catch {
    return;
  }
  if (/^wine-[A-Za-z0-9]+$/.test(name)) rmSync(join(serverRoot, name), { recursive: true, force: true });
}

// The stand-ins of the system programs (powercfg.exe, nvidia-smi.exe) from `folder` into the
// system folder of a prefix copy. That folder's files are links to the template's: each is
// unlinked first, so that the template keeps its own.
export function installSystemPrograms(prefix: string, folder: string): void {
  if (!existsSync(folder)) return;
  const system = join(prefix, 'drive_c/windows/system32');
  for (const name of readdirSync(folder)) {
    if (!name.endsWith('.exe')) continue;
    rmSync(join(system, name), { force: true });
    copyFileSync(join(folder, name), join(system, name));
  }
}

// Without an X display wine makes no windows: a prefix copy for a start without one has wine's null
// display driver, on which the program and the stand-in games beside it have windows all the same.
export function useNullDisplay(prefix: string): void {
  appendFileSync(join(prefix, 'user.reg'), `\n[Software\\\\Wine\\\\Drivers] ${Math.floor(Date.now() / 1000)}\n"Graphics"="null"\n`);
}

// Puts a certificate (PEM) into the current user's root store of a prefix whose wine is not
// running, as Windows keeps it: a key named by the certificate's SHA-1 under
// Software\Microsoft\SystemCertificates\Root\Certificates, whose "Blob" holds the certificate
// as a serialized property (id 32, the encoded certificate).
export function trustInPrefix(prefix: string, pem: string): void {
  const certificate = new X509Certificate(pem);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(32, 0);
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(certificate.raw.length, 8);
  const blob = Buffer.concat([header, certificate.raw]);
  const hash = certificate.fingerprint.replaceAll(':', '').toUpperCase();
  const hex = [...blob].map((byte) => byte.toString(16).padStart(2, '0')).join(',');
  // the file writes each back-slash of a key's path twice
  const key = `Software\\\\Microsoft\\\\SystemCertificates\\\\Root\\\\Certificates\\\\${hash}`;
  appendFileSync(join(prefix, 'user.reg'), `\n[${key}] ${Math.floor(Date.now() / 1000)}\n"Blob"=hex:${hex}\n`);
}

export default function setup(project: TestProject) {
  if (!process.env.PYLARIX_WINDOWS_EXE) return undefined;
  const folder = mkdtempSync(join(tmpdir(), 'pylarix-wine-template-'));
  try {
    const loopbackGuard = buildLoopbackGuard(folder);
    project.provide('loopbackGuard', loopbackGuard);
    project.provide('winePrefix', buildPrefix(folder, loopbackGuard));
  } catch (error) {
    rmSync(folder, { recursive: true, force: true });
    throw error;
  }
  return () => {
    removeServerFolder(join(folder, 'prefix'));
    rmSync(folder, { recursive: true, force: true });
  };
}
