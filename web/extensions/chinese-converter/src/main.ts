// Converts Chinese text between Simplified and Traditional characters (with
// the regional forms of Taiwan and Hong Kong) on this computer, with the
// bundled OpenCC dictionaries.
import { Converter } from 'opencc-js';

import { setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

type Variant = 'cn' | 't' | 'tw' | 'twp' | 'hk' | 'jp';
const VARIANTS: readonly Variant[] = ['cn', 't', 'tw', 'twp', 'hk', 'jp'];

const converters = new Map<string, (text: string) => string>();

function variant(payload: CapabilityPayload, key: string): Variant {
  const value = setting(payload, key);
  if (!(VARIANTS as readonly string[]).includes(value)) throw new Error(`Choose what to convert ${key === 'from' ? 'from' : 'to'}`);
  return value as Variant;
}

function convert(payload: CapabilityPayload) {
  const from = variant(payload, 'from');
  const to = variant(payload, 'to');
  const text = translationRequest(payload).text;
  if (from === to) return { type: 'text', value: text };
  const key = `${from}>${to}`;
  let converter = converters.get(key);
  if (!converter) converters.set(key, (converter = Converter({ from, to })));
  return { type: 'text', value: converter(text) };
}

velnor.on('capability.run', convert);
velnor.on('capability.stream', convert);
