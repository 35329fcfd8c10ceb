// Searches the web for the selected text: the capability instance's address
// with {{query}} standing for the text, opened in the browser.
import { setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

function searchAddress(template: string, query: string): string {
  if (!template) throw new Error('Set the search address first');
  if (!template.includes('{{query}}')) throw new Error('The search address needs {{query}} where the text goes');
  const address = template.split('{{query}}').join(encodeURIComponent(query));
  if (!/^https?:\/\/[^/?#\s]+/i.test(address)) throw new Error('The search address must start with http:// or https://');
  return address;
}

async function search(payload: CapabilityPayload) {
  const query = translationRequest(payload).text.trim();
  if (!query) throw new Error('There is no text to search for');
  const url = searchAddress(setting(payload, 'url'), query);
  await velnor.rpc('openURL', { url });
  return { type: 'json', value: { opened: url } };
}

velnor.on('capability.run', search);
velnor.on('capability.stream', search);
