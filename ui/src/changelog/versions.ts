export type VersionParts = [number, number, number];

const versionPart = /^(0|[1-9][0-9]{0,4})$/;

// Early releases were tagged "-realese"; any other text orders below every real version.
export function parseVersion(value: unknown): VersionParts {
  if (typeof value !== 'string') return [0, 0, 0];
  const text = value.endsWith('-realese') ? value.slice(0, -'-realese'.length) : value;
  const parts = text.split('.');
  if (parts.length !== 3 || !parts.every((part) => versionPart.test(part))) return [0, 0, 0];
  return parts.map(Number) as VersionParts;
}

export function compareVersions(left: unknown, right: unknown): number {
  const a = parseVersion(left);
  const b = parseVersion(right);
  for (let index = 0; index < 3; index += 1) {
    if (a[index] !== b[index]) return a[index] < b[index] ? -1 : 1;
  }
  return 0;
}

export function highestVersion(versions: readonly unknown[]): string {
  let highest = '0.0.0';
  for (const version of versions) {
    if (typeof version === 'string' && compareVersions(version, highest) > 0) highest = version;
  }
  return highest;
}
