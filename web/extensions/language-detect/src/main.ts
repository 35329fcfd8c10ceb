// Language detection on this computer, with the bundled tinyld: no network,
// nothing leaves the machine.
import { translationRequest, type CapabilityPayload } from '../../shared/payload';

// tinyld names Chinese "zh"; the program tells Simplified from Traditional by
// characters that differ between the two scripts and are common in both.
const SIMPLIFIED = new Set('们个这来说时为国会学对开关发现后体区东车见长门问间义书话还进过样爱经济电钱应该让认识听写');
const TRADITIONAL = new Set('們個這來說時為國會學對開關發現後體區東車見長門問間義書話還進過樣愛經濟電錢應該讓認識聽寫');

function chineseScript(text: string): 'zh-Hans' | 'zh-Hant' {
  let simplified = 0;
  let traditional = 0;
  for (const ch of text) {
    if (SIMPLIFIED.has(ch)) simplified++;
    else if (TRADITIONAL.has(ch)) traditional++;
  }
  return traditional > simplified ? 'zh-Hant' : 'zh-Hans';
}

async function detect(payload: CapabilityPayload) {
  const text = translationRequest(payload).text;
  if (!text.trim()) throw new Error('There is no text to detect the language of');
  // tinyld builds its tables when loaded, which takes a while: on the first
  // detection rather than at the start of the sandbox.
  const { detectAll } = await import('tinyld');
  const [best] = detectAll(text);
  if (!best) throw new Error('The language of this text could not be told');
  const language = best.lang === 'zh' ? chineseScript(text) : best.lang;
  return { type: 'language-detection', value: { language, confidence: Math.min(1, Math.max(0, best.accuracy)) } };
}

velnor.on('capability.run', detect);
velnor.on('capability.stream', detect);
