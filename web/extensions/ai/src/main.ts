// AI through any OpenAI-compatible server (a local one or a hosted one): the
// answer streams in as one markdown item that grows with each delta.
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';
import { readServerSentEvents } from './sse';

interface MarkdownItem {
  type: 'markdown';
  content: string;
  thinking?: string;
  thinkingStartedAt?: number;
  thinkingDuration?: number;
}

type ChatMessage = { role: 'system' | 'user'; content: string };

function describeLanguage(code: string): string {
  return code && code !== 'auto' ? code : 'the language it is written in';
}

function messagesFor(payload: CapabilityPayload): ChatMessage[] {
  const request = translationRequest(payload);
  const prompt = setting(payload, 'prompt');
  if (prompt) return [{ role: 'user', content: prompt.split('{{text}}').join(request.text) }];
  return [
    {
      role: 'system',
      content:
        `Translate the user's text from ${describeLanguage(request.sourceLang)} to ${request.targetLang || 'English'}. ` +
        'Answer with the translation only, in Markdown, keeping the formatting of the original.',
    },
    { role: 'user', content: request.text },
  ];
}

function failureOf(body: string, status: number): Error {
  try {
    const message = (JSON.parse(body) as { error?: { message?: unknown } }).error?.message;
    if (typeof message === 'string' && message) return new Error(message);
  } catch {
    // not JSON: fall through to the status
  }
  return new Error(`AI server answered HTTP ${status}`);
}

/**
 * Sends the chat and calls `onItem` with the whole item once the deltas of a
 * read are in (not after each one: every item replaces the one before); answers
 * the last item.
 */
async function chat(payload: CapabilityPayload, onItem: (item: MarkdownItem) => Promise<void>): Promise<MarkdownItem> {
  const server = setting(payload, 'baseUrl');
  const model = setting(payload, 'model');
  if (!server) throw new Error('Set the AI server address first');
  if (!model) throw new Error('Set the AI model first');
  const headers: Record<string, string> = { 'Content-Type': 'application/json', Accept: 'text/event-stream' };
  const key = setting(payload, 'apiKey');
  if (key) headers.Authorization = `Bearer ${key}`;
  const response = await fetch(`${baseUrl(server)}/chat/completions`, {
    method: 'POST',
    headers,
    body: JSON.stringify({ model, stream: true, messages: messagesFor(payload) }),
  });
  if (!response.ok) throw failureOf(await response.text(), response.status);
  const item: MarkdownItem = { type: 'markdown', content: '' };
  let grew = false;
  const flush = async () => {
    if (!grew) return;
    grew = false;
    await onItem({ ...item });
  };
  await readServerSentEvents(velnor.textReader(response), (data) => {
    if (data === '[DONE]') return false;
    let event: { error?: { message?: string }; choices?: Array<{ delta?: { content?: string | null; reasoning_content?: string | null } }> };
    try {
      event = JSON.parse(data);
    } catch {
      throw new Error('AI server sent a malformed stream event');
    }
    if (event.error) throw new Error(event.error.message || 'AI server reported an error');
    const delta = event.choices?.[0]?.delta ?? {};
    if (delta.reasoning_content) {
      item.thinkingStartedAt ??= Date.now();
      item.thinking = (item.thinking ?? '') + delta.reasoning_content;
      grew = true;
    }
    if (delta.content) {
      if (item.thinkingStartedAt !== undefined && item.thinkingDuration === undefined) item.thinkingDuration = Date.now() - item.thinkingStartedAt;
      item.content += delta.content;
      grew = true;
    }
    return true;
  }, flush);
  return item;
}

velnor.on('capability.run', (payload: CapabilityPayload) => chat(payload, async () => undefined));
velnor.on('capability.stream', async (payload: CapabilityPayload) => {
  // Markdown items replace the one before, so each emit carries the whole answer so far.
  await chat(payload, (item) => velnor.rpc('capability.emit', { streamId: payload.streamId, data: item }).then(() => undefined));
  return null;
});
