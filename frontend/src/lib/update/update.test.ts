import { describe, expect, it } from 'vitest';
import { classifyUpdateError, progressText } from './update';

describe('error classification', () => {
  it.each([
    // The program's class prefix decides, whatever words follow.
    ['network: SSL peer certificate or SSH remote key was not OK (certificate signature failure)', false, 'update_network'],
    ['network: SSL connect error (unsupported protocol version)', false, 'update_network'],
    ['network: Couldn\'t connect to server', true, 'update_network'],
    ['feed: invalid JSON: parse error', false, 'update_feed'],
    ['signature: the file does not match its signature', true, 'update_signature'],
    ['install: the package holds no program file tallowick', true, 'update_install'],
    // Texts without a prefix follow the word rules.
    ['bad minisign data', false, 'update_signature'],
    ['the public key is wrong', true, 'update_signature'],
    ['disk full', true, 'update_install'],
    ['missing field `version`', false, 'update_feed'],
    ['no such platform', false, 'update_feed'],
    ['connection reset', false, 'update_network']
  ] as const)('%s (after download: %s)', (text, after, key) => {
    expect(classifyUpdateError(text, after)).toBe(key);
  });
});

describe('progress text', () => {
  it.each([
    [5_242_880, 10_485_760, '50% (5.0 / 10.0 MB)'],
    [0, 0, '0.0 MB'],
    [1_572_864, null, '1.5 MB'],
    [20_000_000, 10_485_760, '100% (19.1 / 10.0 MB)'],
    [1, 3, '33% (0.0 / 0.0 MB)']
  ])('%d of %s', (downloaded, total, text) => {
    expect(progressText(downloaded, total)).toBe(text);
  });
});
