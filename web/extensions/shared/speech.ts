// What a speech capability is asked to say: the text and its language.
import { translationRequest, type CapabilityPayload } from './payload';

export interface SpeechRequest {
  text: string;
  /** The text's language, or empty when it is not known. */
  lang: string;
}

export function speechRequest(payload: CapabilityPayload): SpeechRequest {
  const request = translationRequest(payload);
  const text = request.text.trim();
  if (!text) throw new Error('There is no text to read aloud');
  return { text, lang: request.sourceLang === 'auto' ? '' : request.sourceLang };
}
