import { describe, expect, it } from 'vitest';
import { compareVersions, isNewerVersion } from './version';

describe('version comparison', () => {
  it.each([
    ['0.3.0', '0.3.0', false],
    ['v0.3.0+build7', '0.3.0', false],
    ['0.3.1', '0.3.0', true],
    ['0.10.0', '0.3.0', true],
    ['0.2.9', '0.3.0', false],
    [' V0.4 ', '0.3.9', true],
    ['1.2.0-beta', '1.2.0', false]
  ])('%j is newer than %j: %s', (offered, running, newer) => {
    expect(isNewerVersion(offered, running)).toBe(newer);
  });

  it('treats missing and non-numeric parts as 0', () => {
    expect(compareVersions('v1.2', '1.2.0')).toBe(0);
    expect(compareVersions('1.x.3', '1.0.3')).toBe(0);
    expect(compareVersions('1.10', '1.9')).toBe(1);
  });
});
