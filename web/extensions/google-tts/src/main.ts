// Reads text aloud with Google's speech voices: the audio address goes to the
// program's audio player, which fetches it through its loopback proxy. The
// service reads at most 200 characters per request, so a longer text is cut
// at sentence or word ends and the pieces play one after the other.
import { baseUrl, setting, type CapabilityPayload } from '../../shared/payload';
import { speechRequest } from '../../shared/speech';

const DEFAULT_SERVER = 'https://translate.google.com';
const MAX_PIECE = 200;
const CODES: Record<string, string> = { 'zh-Hans': 'zh-CN', 'zh-Hant': 'zh-TW' };

/** Pieces of at most `max` characters, cut after a sentence end, else a space, else anywhere. */
function pieces(text: string, max = MAX_PIECE): string[] {
  const out: string[] = [];
  let rest = text.replace(/\s+/g, ' ').trim();
  while (rest.length > max) {
    const head = rest.slice(0, max + 1);
    const sentence = Math.max(...['. ', '! ', '? ', '。', '！', '？', '; '].map((end) => head.lastIndexOf(end)));
    const space = head.lastIndexOf(' ');
    const cut = sentence > 0 ? sentence + 1 : space > 0 ? space : max;
    out.push(rest.slice(0, cut).trim());
    rest = rest.slice(cut).trim();
  }
  if (rest) out.push(rest);
  return out;
}

async function speak(payload: CapabilityPayload) {
  const { text, lang } = speechRequest(payload);
  const language = CODES[lang] ?? (lang || 'en');
  const server = baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER);
  const parts = pieces(text);
  const urls = parts.map(
    (part, index) =>
      `${server}/translate_tts?ie=UTF-8&client=tw-ob&tl=${encodeURIComponent(language)}&total=${parts.length}&idx=${index}&textlen=${part.length}&q=${encodeURIComponent(part)}`,
  );
  for (const url of urls) await velnor.rpc('audio.play', { kind: 'audio-url', url, mimeType: 'audio/mpeg' });
  return { type: 'audio', value: { kind: 'audio-url', urls } };
}

velnor.on('capability.run', speak);
velnor.on('capability.stream', speak);
