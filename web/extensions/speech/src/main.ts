// Reads text aloud with the speech synthesis of this computer (through the
// program's audio player), in the text's language when it is known.
import { setting, type CapabilityPayload } from '../../shared/payload';
import { speechRequest } from '../../shared/speech';

function rate(payload: CapabilityPayload): number | undefined {
  const value = Number(setting(payload, 'rate'));
  return Number.isFinite(value) && value > 0 ? Math.min(4, Math.max(0.25, value)) : undefined;
}

async function speak(payload: CapabilityPayload) {
  const { text, lang } = speechRequest(payload);
  const voice = setting(payload, 'voice');
  const speed = rate(payload);
  const source = { kind: 'speech-synthesis', text, ...(lang ? { lang } : {}), ...(voice ? { voice } : {}), ...(speed ? { rate: speed } : {}) };
  await velnor.rpc('audio.play', source);
  return { type: 'audio', value: source };
}

velnor.on('capability.run', speak);
velnor.on('capability.stream', speak);
// The voices this computer offers, for choosing one.
velnor.on('capability.voices', () => velnor.rpc('platform.ttsVoices'));
