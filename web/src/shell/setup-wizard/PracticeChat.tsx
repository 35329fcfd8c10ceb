// The selection step's practice area: a chat with a contact who writes in
// another language. Their message is there to be selected and translated;
// the composer holds a prepared message to be translated before sending.
import { Send } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { prefersReducedMotion } from '../components/highlight-flash';
import { useAppTranslation } from '../i18n';
import type { PracticeTexts } from './demo-content';

/** The contact answers a sent message after this long. */
export const CONTACT_REPLY_MS = 520;
/** After an unreadable message's answer, the text comes back into an empty composer after this long... */
export const TYPE_BACK_DELAY_MS = 360;
/** ...one character at a time at this pace. */
export const TYPE_BACK_CHAR_MS = 24;

interface ChatMessage {
  id: number;
  from: 'contact' | 'me';
  text: string;
}

export interface PracticeChatProps {
  texts: PracticeTexts;
  /** Calls the listener whenever the input translation ran; answers the removal. */
  subscribeInputTranslation: (listener: () => void) => () => void;
  /** A translated message was sent. */
  onTranslatedSend: () => void;
}

function useTimers() {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const own = timers.current;
    return () => own.forEach(clearTimeout);
  }, []);
  return {
    after(ms: number, run: () => void) {
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        run();
      }, ms);
      timers.current.add(timer);
      return timer;
    },
    cancel(timer: ReturnType<typeof setTimeout> | null) {
      if (timer === null) return;
      clearTimeout(timer);
      timers.current.delete(timer);
    },
  };
}

export function PracticeChat({ texts, subscribeInputTranslation, onTranslatedSend }: PracticeChatProps) {
  const { t } = useAppTranslation();
  const [messages, setMessages] = useState<ChatMessage[]>(() => [{ id: 0, from: 'contact', text: texts.contact.greeting }]);
  const [draft, setDraftState] = useState(texts.preparedMessage);
  const draftRef = useRef(draft);
  const composer = useRef<HTMLTextAreaElement>(null);
  // Set when the input translation ran while the composer had the focus.
  const translationRan = useRef(false);
  const typingBack = useRef<ReturnType<typeof setTimeout> | null>(null);
  const nextId = useRef(1);
  const timers = useTimers();

  const setDraft = (text: string) => {
    draftRef.current = text;
    setDraftState(text);
  };

  useEffect(
    () =>
      subscribeInputTranslation(() => {
        if (composer.current && document.activeElement === composer.current) translationRan.current = true;
      }),
    [subscribeInputTranslation],
  );

  const stopTypingBack = () => {
    timers.cancel(typingBack.current);
    typingBack.current = null;
  };

  const typeBack = (text: string) => {
    if (prefersReducedMotion()) return setDraft(text);
    const characters = Array.from(text);
    const step = (count: number) => {
      setDraft(characters.slice(0, count).join(''));
      typingBack.current = count < characters.length ? timers.after(TYPE_BACK_CHAR_MS, () => step(count + 1)) : null;
    };
    typingBack.current = timers.after(TYPE_BACK_CHAR_MS, () => step(1));
  };

  const say = (from: ChatMessage['from'], text: string) => setMessages((list) => [...list, { id: nextId.current++, from, text }]);

  const send = () => {
    const text = draftRef.current.trim();
    if (!text) return;
    const translated = translationRan.current && text !== texts.preparedMessage.trim();
    stopTypingBack();
    translationRan.current = false;
    say('me', text);
    setDraft('');
    if (translated) {
      onTranslatedSend();
      timers.after(CONTACT_REPLY_MS, () => say('contact', texts.contact.readable));
      return;
    }
    timers.after(CONTACT_REPLY_MS, () => {
      say('contact', texts.contact.cannotRead);
      timers.after(TYPE_BACK_DELAY_MS, () => {
        if (draftRef.current === '') typeBack(text);
      });
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  };

  return (
    <div className="vl-wizard-chat" data-testid="practice-chat">
      <div className="vl-wizard-chat__header">{texts.contact.name}</div>
      <ol className="vl-wizard-chat__messages" aria-label={t('onboarding.setup.practice.chatLabel')} aria-live="polite">
        {messages.map((message) => (
          <li
            key={message.id}
            className={`vl-wizard-chat__message vl-wizard-chat__message--${message.from}`}
            lang={message.from === 'contact' ? texts.contactLanguage : undefined}
            data-from={message.from}
          >
            {message.text}
          </li>
        ))}
      </ol>
      <div className="vl-wizard-chat__composer">
        <textarea
          ref={composer}
          rows={2}
          className="vl-textarea"
          aria-label={t('onboarding.setup.practice.composerLabel')}
          value={draft}
          onChange={(event) => {
            stopTypingBack();
            setDraft(event.target.value);
          }}
          onKeyDown={onKeyDown}
        />
        <button type="button" className="vl-wizard-chat__send" aria-label={t('onboarding.setup.practice.send')} onClick={send}>
          <Send size={14} aria-hidden />
        </button>
      </div>
    </div>
  );
}
