// The cursor step's practice area: a paused video frame whose subtitle holds
// a word and a sentence to look up with the cursor.
import { Pause } from 'lucide-react';
import { useAppTranslation } from '../i18n';
import type { PracticeTexts } from './demo-content';

function subtitleParts(sentence: string, word: string): [string, string, string] {
  const at = sentence.indexOf(word);
  if (at < 0) return [sentence, '', ''];
  return [sentence.slice(0, at), word, sentence.slice(at + word.length)];
}

export function PracticeVideo({ texts }: { texts: PracticeTexts }) {
  const { t } = useAppTranslation();
  const [before, word, after] = subtitleParts(texts.video.sentence, texts.video.word);
  return (
    <figure className="vl-wizard-video" data-testid="practice-video" aria-label={t('onboarding.setup.practice.videoLabel')}>
      <div className="vl-wizard-video__frame">
        <span className="vl-wizard-video__paused">
          <Pause size={16} aria-hidden /> {t('onboarding.setup.practice.paused')}
        </span>
        <p className="vl-wizard-video__subtitle" lang={texts.contactLanguage}>
          {before}
          {word ? <mark className="vl-wizard-video__word">{word}</mark> : null}
          {after}
        </p>
      </div>
      <figcaption className="vl-muted">{t('onboarding.setup.practice.cursorHint')}</figcaption>
    </figure>
  );
}
