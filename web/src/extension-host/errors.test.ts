import { afterEach, describe, expect, it } from 'vitest';

import { redactSecrets } from '../shell/secrets/redactSecrets';
import { describeNetworkPermissionError, maskSecrets, setSecretRedactor, wrapExtensionError } from './errors';

afterEach(() => setSecretRedactor(redactSecrets));

describe('secret masking', () => {
  it('masks the instance secrets, raw and URI-encoded, before the redactor runs', () => {
    const seen: string[] = [];
    setSecretRedactor((t) => {
      seen.push(t);
      return t.replace(/token=\S+/, 'token=[x]');
    });
    const text = 'GET https://api.test/t?key=s3cr3t/+&q=1 failed; echo s3cr3t%2F%2B; token=abc';
    expect(maskSecrets(text, ['s3cr3t/+'])).toBe('GET https://api.test/t?key=[redacted]&q=1 failed; echo [redacted]; token=[x]');
    expect(seen[0]).not.toContain('s3cr3t');
  });

  it('redacts what the instance did not name as a secret, by default', () => {
    expect(maskSecrets('GET https://api.test/t?api_key=abc123&q=1 failed', [])).toBe('GET https://api.test/t?api_key=[redacted]&q=1 failed');
  });

  it('wraps an error keeping its name and the instance, without the secret', () => {
    const wrapped = wrapExtensionError(new TypeError('bad key abcdef'), { instanceId: 'i1', secretValues: ['abcdef'] });
    expect(wrapped).toMatchObject({ message: 'bad key [redacted]', originalName: 'TypeError', instanceId: 'i1', timingLabel: 'capability' });
  });

  it('classifies network permission errors', () => {
    expect(describeNetworkPermissionError('Extension x requires "network" permission to call http.request')).toEqual({
      kind: 'network-permission-missing',
      host: null,
    });
    expect(describeNetworkPermissionError('Network permission blocked (redirect-url-not-allowed): http://evil.test/p')).toEqual({
      kind: 'network-host-blocked',
      host: 'evil.test',
    });
    expect(describeNetworkPermissionError('other')).toBeNull();
  });
});
