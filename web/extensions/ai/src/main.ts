// AI through any OpenAI-compatible server (a local one or a hosted one): the
// answer streams in as one markdown item that grows with each delta.
import { askOwnServer, readFailureJson } from '../../shared/http';
import { imageRequest } from '../../shared/image';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

// The usual API address of each known server; an address of the instance's own wins.
const PRESETS: Record<string, string> = {
  ollama: 'http://127.0.0.1:11434/v1',
  'lm-studio': 'http://127.0.0.1:1234/v1',
  'llama-cpp': 'http://127.0.0.1:8080/v1',
  openai: 'https://api.openai.com/v1',
  openrouter: 'https://openrouter.ai/api/v1',
  deepseek: 'https://api.deepseek.com/v1',
  groq: 'https://api.groq.com/openai/v1',
};

// The programs behind the presets that run on this computer, named when they do not answer.
const LOCAL_PROGRAMS: Record<string, string> = { ollama: 'Ollama', 'lm-studio': 'LM Studio', 'llama-cpp': 'the llama.cpp server' };

function presetOf(payload: CapabilityPayload): string {
  return setting(payload, 'preset') || 'ollama';
}

function serverOf(payload: CapabilityPayload): string {
  const server = setting(payload, 'baseUrl') || PRESETS[presetOf(payload)] || '';
  if (!server) throw new Error('Set the AI server address first');
  return baseUrl(server);
}

/** A request to the AI server; no answer at all names the address and what to start. */
function askServer<T>(payload: CapabilityPayload, server: string, request: () => Promise<T>): Promise<T> {
  const program = LOCAL_PROGRAMS[presetOf(payload)];
  const hint = program ? `start ${program} or check the address` : 'check the address and the network connection';
  return askOwnServer(request, () => `AI server at ${server} is not reachable: ${hint}`);
}

function headersOf(payload: CapabilityPayload, accept: string): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', Accept: accept };
  const key = setting(payload, 'apiKey');
  if (key) headers.Authorization = `Bearer ${key}`;
  return headers;
}

const DELTA_FIELDS = { content: 'choices.0.delta.content', thinking: 'choices.0.delta.reasoning_content', error: 'error' };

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

async function failureOf(response: Response): Promise<Error> {
  const message = ((await readFailureJson(response)) as { error?: { message?: unknown } } | null)?.error?.message;
  return new Error(typeof message === 'string' && message ? message : `AI server answered HTTP ${response.status}`);
}

/**
 * Sends the chat and answers the last item; with a stream, each read of the
 * answer's deltas goes out on it instead, as the whole item so far (markdown
 * items replace the one before). The host grows the item, so the thousands of
 * deltas of a long answer never cross into the sandbox one read at a time.
 */
async function chat(payload: CapabilityPayload, streamId?: string | number): Promise<MarkdownItem | undefined> {
  const server = serverOf(payload);
  const model = setting(payload, 'model');
  if (!model) throw new Error('Set the AI model first');
  const { response, events: answer } = await askServer(payload, server, () => velnor.fetchEventItems(
    `${server}/chat/completions`,
    {
      method: 'POST',
      headers: headersOf(payload, 'text/event-stream'),
      body: JSON.stringify({ model, stream: true, messages: messagesFor(payload) }),
    },
    {
      fields: DELTA_FIELDS,
      stop: '[DONE]',
      item: { type: 'markdown', content: '' } as MarkdownItem,
      grow: { content: 'content', thinking: 'thinking' },
      until: ['error'],
      streamId,
    },
  ));
  if (!answer) throw await failureOf(response);
  const error = answer.fields.error as { message?: unknown } | undefined;
  if (error) throw new Error(typeof error.message === 'string' && error.message ? error.message : 'AI server reported an error');
  if (answer.malformed) throw new Error('AI server sent a malformed stream event');
  return answer.item;
}

const IMAGE_MARKER = '\u0000velnor-image\u0000';

/** Text recognition by a vision model: the image goes as a data URL beside the instructions. */
async function recognize(payload: CapabilityPayload) {
  const server = serverOf(payload);
  const model = setting(payload, 'model');
  if (!model) throw new Error('Set the AI model first');
  const image = imageRequest(payload);
  const language = image.lang === 'auto' ? '' : ` The text is in the language ${image.lang}.`;
  const instructions = (setting(payload, 'instructions') || 'Transcribe all the text in this image exactly as written, keeping its line breaks. Answer with the text only.') + language;
  const response = await askServer(payload, server, () => fetch(`${server}/chat/completions`, {
    method: 'POST',
    headers: headersOf(payload, 'application/json'),
    // The host writes the image's data URL in place of the marker: base64 of a large image is slow in here.
    body: velnor.body.jsonWithDataUrl(
      {
        model,
        stream: false,
        messages: [
          {
            role: 'user',
            content: [
              { type: 'text', text: instructions },
              { type: 'image_url', image_url: { url: IMAGE_MARKER } },
            ],
          },
        ],
      },
      IMAGE_MARKER,
      image.binary ?? image.bytes,
      image.mimeType,
    ),
  }));
  if (!response.ok) throw await failureOf(response);
  let answer: { choices?: Array<{ message?: { content?: unknown } }>; error?: { message?: string } };
  try {
    answer = JSON.parse(await response.text());
  } catch {
    throw new Error(`AI server answered HTTP ${response.status} with no JSON`);
  }
  if (answer.error) throw new Error(answer.error.message || 'AI server reported an error');
  const text = answer.choices?.[0]?.message?.content;
  if (typeof text !== 'string') throw new Error('AI server answered without text');
  return { type: 'ocr-result', value: { text: text.trim() } };
}

velnor.on('capability.run', (payload: CapabilityPayload & { capabilityId?: string }) =>
  payload.capabilityId === 'ocr' ? recognize(payload) : chat(payload),
);
velnor.on('capability.stream', async (payload: CapabilityPayload) => {
  await chat(payload, payload.streamId);
  return null;
});
