import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createCipheriv, randomBytes } from 'node:crypto';
import { existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { protectInPrefix } from './windows/protectInPrefix';

// The loopback HTTPS stand-in of the web service (tools/web_service/web_service.py) for the page
// tests. The program reaches it with its shipped addresses: the service's CA goes into the
// simulated platform's certificate store and the host names into its name table, both in the
// program's state folder, which the program reads at every request.

const script = resolve(import.meta.dirname, '../../tools/web_service/web_service.py');

export interface WebService {
  port: number;
  ca: string;
  // One command to the service; its answer. Throws when the service says no.
  command(message: Record<string, unknown>): Promise<Record<string, unknown>>;
  // The service reachable as https://<host>/ by the program of this state folder (`port`: another
  // loopback port in its place).
  serve(stateFolder: string, host: string, port?: number): void;
  stop(): Promise<void>;
}

// The CAs of the services this test file started: the Windows program's prefix trusts them
// before it starts (realCore.ts), as a user's machine trusts the maker's service.
const startedRoots = new Set<string>();
export function serviceRoots(): string[] {
  return [...startedRoots];
}

export async function startWebService(names: string[]): Promise<WebService> {
  const folder = mkdtempSync(join(tmpdir(), 'pylarix-service-'));
  const child: ChildProcessWithoutNullStreams = spawn(
    'python3',
    [script, '--folder', folder, '--lifetime', '300', ...names.flatMap((name) => ['--name', name])],
    { stdio: ['pipe', 'pipe', 'pipe'] },
  );
  let buffered = '';
  let stderr = '';
  const waiting: ((line: string) => void)[] = [];
  const ended = new Promise<void>((done) => child.once('exit', () => done()));
  child.stderr.setEncoding('utf8').on('data', (text: string) => (stderr += text));
  child.stdout.setEncoding('utf8').on('data', (text: string) => {
    buffered += text;
    for (let end = buffered.indexOf('\n'); end >= 0; end = buffered.indexOf('\n')) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      waiting.shift()?.(line);
    }
  });
  const nextLine = () =>
    new Promise<string>((done, fail) => {
      waiting.push(done);
      void ended.then(() => fail(new Error(`the web service ended: ${stderr}`)));
    });

  const started = JSON.parse(await nextLine()) as { port: number; ca: string };
  const root = readFileSync(started.ca, 'utf8');
  startedRoots.add(root);
  const trusted = new Set<string>();
  // One command at a time, so each answer belongs to its command.
  let queue = Promise.resolve();
  const command = (message: Record<string, unknown>) => {
    const answer = queue.then(async () => {
      const line = nextLine();
      child.stdin.write(`${JSON.stringify(message)}\n`);
      const reply = JSON.parse(await line) as Record<string, unknown>;
      if (reply.ok !== true) throw new Error(`web service ${JSON.stringify(message)}: ${JSON.stringify(reply)}`);
      return reply;
    });
    queue = answer.then(
      () => undefined,
      () => undefined,
    );
    return answer;
  };

  return {
    port: started.port,
    ca: started.ca,
    command,
    serve(stateFolder, host, port = started.port) {
      if (!trusted.has(stateFolder)) trustRoot(stateFolder, readFileSync(started.ca, 'utf8'));
      trusted.add(stateFolder);
      mapHostName(stateFolder, host, port);
    },
    async stop() {
      startedRoots.delete(root);
      child.stdin.end();
      await ended;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// The certificate store of the simulated platform: OpenSSL's hashed folder of roots.
function trustRoot(stateFolder: string, pem: string) {
  const roots = join(stateFolder, 'network/roots');
  mkdirSync(roots, { recursive: true });
  const hashed = spawnSync('openssl', ['x509', '-noout', '-subject_hash'], { input: pem, encoding: 'utf8' });
  if (hashed.status !== 0) throw new Error(`openssl: ${hashed.stderr}`);
  const stem = hashed.stdout.trim();
  let index = 0;
  while (existsSync(join(roots, `${stem}.${index}`))) index += 1;
  writeFileSync(join(roots, `${stem}.${index}`), pem);
}

// The name table: host and port of the address, sent to 127.0.0.1 and the service's port.
function mapHostName(stateFolder: string, host: string, servicePort: number) {
  const table = join(stateFolder, 'network-names');
  const kept = existsSync(table)
    ? readFileSync(table, 'utf8')
        .split('\n')
        .filter((line) => line !== '' && !line.startsWith(`${host}\t443\t`))
    : [];
  kept.push([host, '443', '127.0.0.1', String(servicePort)].join('\t'));
  writeFileSync(table, `${kept.join('\n')}\n`);
}

// The simulated data protection's key of the current user, made the way the program makes it when
// there is none yet, so that whichever of the two comes first, both use the same key.
function protectionKey(stateFolder: string): Buffer {
  const path = join(stateFolder, 'dpapi', `uid-${process.getuid!()}.key`);
  if (!existsSync(path)) {
    mkdirSync(dirname(path), { recursive: true });
    const temporary = `${path}.${process.pid}.tmp`;
    writeFileSync(temporary, randomBytes(32), { mode: 0o600 });
    try {
      linkSync(temporary, path);
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== 'EEXIST') throw error;
    } finally {
      unlinkSync(temporary);
    }
  }
  return readFileSync(path);
}

// The blob the simulated data protection makes: a header, a nonce, AES-256-GCM over the text with
// the header as associated data, and the tag.
function protect(stateFolder: string, plain: Buffer): Buffer {
  const header = Buffer.from([0x50, 0x58, 0x44, 0x50, 1]);
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', protectionKey(stateFolder), nonce);
  cipher.setAAD(header);
  const sealed = Buffer.concat([cipher.update(plain), cipher.final()]);
  return Buffer.concat([header, nonce, sealed, cipher.getAuthTag()]);
}

// The service connection as a sign-in would leave it in the data folder: protected by the
// simulated data protection, or for the Windows program (`winePrefix`) by its prefix's DPAPI.
export function storeCloudConnection(
  core: { dataFolder: string; stateFolder: string; winePrefix?: string },
  account: string,
  token: string,
) {
  mkdirSync(core.dataFolder, { recursive: true });
  const text = Buffer.from(JSON.stringify({ account, token }));
  const file = join(core.dataFolder, 'cloud-connection.bin');
  if (core.winePrefix) protectInPrefix(core.winePrefix, text, file);
  else writeFileSync(file, protect(core.stateFolder, text));
}
