import { describe, expect, it } from 'vitest';

import {
  buildCapabilityRefKey,
  buildHostProviderRefKey,
  buildWorkflowProviderRefKey,
  extensionIdOfInstance,
  HOST_PROVIDER_PREFIX,
  parseCapabilityRefKey,
  parseProviderRefId,
  WORKFLOW_PROVIDER_PREFIX,
} from './refs';

const CAP = 'cap-01hzy3v8k9m2n4p6q8r0s2t4vw';

describe('capability reference keys', () => {
  it('build and parse are inverse, with the owner id URI-encoded', () => {
    const key = buildCapabilityRefKey('service', 'ext.a#1:x', CAP);
    expect(key).toBe(`capability-ref:v1:service:ext.a%231%3Ax:${CAP}`);
    expect(parseCapabilityRefKey(key)).toEqual({ ownerType: 'service', ownerId: 'ext.a#1:x', capabilityInstanceId: CAP });
  });

  it('refuses malformed parts', () => {
    expect(() => buildCapabilityRefKey('plugin', 'a', CAP)).toThrow('Invalid capability ownerType: plugin');
    expect(() => buildCapabilityRefKey('service', '', CAP)).toThrow('Invalid capability ownerId');
    expect(() => buildCapabilityRefKey('service', 'a', 'cap-0123456789abcdefghijklmnop')).toThrow(
      'Invalid capabilityInstanceId: cap-0123456789abcdefghijklmnop', // contains i, l, o
    );
    for (const key of [
      `capability-ref:v2:service:a:${CAP}`,
      `capability-ref:v1:service:a:b:${CAP}`,
      `capability-ref:v1:service::${CAP}`,
      `capability-ref:v1:service:%E0%A4%A:${CAP}`,
      `capability-ref:v1:service:a:${CAP.toUpperCase()}`,
    ]) {
      expect(parseCapabilityRefKey(key), key).toBeNull();
    }
  });

  it('the extension id is the instance id before its last "#"', () => {
    expect(extensionIdOfInstance('com.x.tr#a#2')).toBe('com.x.tr#a');
    expect(extensionIdOfInstance('plain')).toBeNull();
    expect(extensionIdOfInstance('#1')).toBeNull();
  });
});

describe('provider reference keys', () => {
  it('build and parse workflow and host provider keys', () => {
    expect(buildWorkflowProviderRefKey('wf/1')).toBe('workflow-provider:v1:wf%2F1');
    expect(parseProviderRefId(buildHostProviderRefKey('host:ocr:native'), HOST_PROVIDER_PREFIX)).toBe('host:ocr:native');
    expect(parseProviderRefId('workflow-provider:v1:', WORKFLOW_PROVIDER_PREFIX)).toBeNull();
    expect(parseProviderRefId(`capability-ref:v1:service:a:${CAP}`, HOST_PROVIDER_PREFIX)).toBeNull();
  });
});
