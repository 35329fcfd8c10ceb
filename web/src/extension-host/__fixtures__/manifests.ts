// A small valid manifest that tests copy and vary.

export function sampleManifest(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 'sample.translate',
    name: 'Sample Translate',
    version: '1.2.0',
    main: 'main.js',
    permissions: ['network'],
    preferences: [
      { key: 'apiKey', type: 'password', title: 'API key', secret: true },
      { key: 'model', type: 'text', title: 'Model', affectsResult: true },
      { key: 'timeoutMs', type: 'number', title: 'Time-out' },
    ],
    capabilities: [
      {
        id: 'translate',
        kind: 'translation',
        input: 'text',
        output: 'text',
        languages: [{ source: 'en', target: 'es' }],
        preferences: [{ key: 'formality', type: 'select', title: 'Formality', affectsResult: true }],
        conditions: { textLength: { max: 5000 } },
        usageLimits: [{ id: 'daily', window: 'day', max: 100 }],
      },
    ],
    ...overrides,
  };
}

