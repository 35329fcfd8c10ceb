// The practice areas' demo texts: what the chat contact writes, the message
// prepared in the composer, and the subtitle of the paused video. The contact
// and the video speak the language the user's own writing is translated into;
// the prepared message is in the interface language.
import { matchLangTag, resolveCatalogLangCode } from '../settings/languages';
import type { LanguagePair } from './progress';

export interface ContactTexts {
  name: string;
  /** The contact's first message: the text the user selects and translates. */
  greeting: string;
  /** The answer to a message the contact cannot read. */
  cannotRead: string;
  /** The answer to a translated message. */
  readable: string;
}

export interface VideoTexts {
  /** The word the pointer rests on first. */
  word: string;
  /** The subtitle sentence that holds the word. */
  sentence: string;
}

interface LanguageDemo {
  contact: ContactTexts;
  video: VideoTexts;
  preparedMessage: string;
}

const DEMOS: Record<string, LanguageDemo> = {
  en: {
    contact: {
      name: 'Emma',
      greeting: 'Hi! Are you still coming to the book club on Friday evening?',
      cannotRead: "Sorry, I can't read that. Could you write it in English?",
      readable: 'Great, see you on Friday!',
    },
    video: { word: 'lighthouse', sentence: 'The old lighthouse still guides the ships home every night.' },
    preparedMessage: "Yes, I'll be there at seven and bring the book.",
  },
  'zh-Hans': {
    contact: {
      name: '小林',
      greeting: '你好！周五晚上的读书会你还来吗？',
      cannotRead: '不好意思，我看不懂。可以用中文写吗？',
      readable: '太好了，周五见！',
    },
    video: { word: '灯塔', sentence: '那座古老的灯塔每晚仍在为船只指引回家的路。' },
    preparedMessage: '会的，我七点到，还会带上那本书。',
  },
  'zh-Hant': {
    contact: {
      name: '小林',
      greeting: '你好！週五晚上的讀書會你還來嗎？',
      cannotRead: '不好意思，我看不懂。可以用中文寫嗎？',
      readable: '太好了，週五見！',
    },
    video: { word: '燈塔', sentence: '那座古老的燈塔每晚仍在為船隻指引回家的路。' },
    preparedMessage: '會的，我七點到，還會帶上那本書。',
  },
  ja: {
    contact: {
      name: 'さくら',
      greeting: 'こんにちは！金曜日の夜の読書会にはまだ来られますか？',
      cannotRead: 'ごめんなさい、読めません。日本語で書いてもらえますか？',
      readable: 'よかった、金曜日に会いましょう！',
    },
    video: { word: '灯台', sentence: 'その古い灯台は今も毎晩、船を港へ導いている。' },
    preparedMessage: 'はい、七時に行って本も持っていきます。',
  },
  ko: {
    contact: {
      name: '지민',
      greeting: '안녕하세요! 금요일 저녁 독서 모임에 아직 오시나요?',
      cannotRead: '죄송해요, 읽을 수가 없어요. 한국어로 써 주실 수 있나요?',
      readable: '좋아요, 금요일에 만나요!',
    },
    video: { word: '등대', sentence: '그 오래된 등대는 지금도 매일 밤 배들을 집으로 안내한다.' },
    preparedMessage: '네, 일곱 시에 가서 책도 가져갈게요.',
  },
  es: {
    contact: {
      name: 'Lucía',
      greeting: '¡Hola! ¿Sigues viniendo al club de lectura el viernes por la noche?',
      cannotRead: 'Perdona, no puedo leer eso. ¿Me lo escribes en español?',
      readable: '¡Genial, nos vemos el viernes!',
    },
    video: { word: 'faro', sentence: 'El viejo faro todavía guía a los barcos a casa cada noche.' },
    preparedMessage: 'Sí, estaré allí a las siete y llevaré el libro.',
  },
  fr: {
    contact: {
      name: 'Camille',
      greeting: 'Salut ! Tu viens toujours au club de lecture vendredi soir ?',
      cannotRead: "Désolée, je n'arrive pas à lire ça. Tu peux l'écrire en français ?",
      readable: 'Super, à vendredi !',
    },
    video: { word: 'phare', sentence: 'Le vieux phare guide encore les bateaux vers le port chaque nuit.' },
    preparedMessage: "Oui, j'y serai à sept heures et j'apporterai le livre.",
  },
  de: {
    contact: {
      name: 'Lena',
      greeting: 'Hallo! Kommst du am Freitagabend noch zum Buchclub?',
      cannotRead: 'Entschuldige, das kann ich nicht lesen. Kannst du es auf Deutsch schreiben?',
      readable: 'Super, bis Freitag!',
    },
    video: { word: 'Leuchtturm', sentence: 'Der alte Leuchtturm führt die Schiffe noch jede Nacht nach Hause.' },
    preparedMessage: 'Ja, ich bin um sieben da und bringe das Buch mit.',
  },
};

function demoFor(language: string): LanguageDemo {
  const code = resolveCatalogLangCode(language) ?? 'en';
  return DEMOS[code] ?? DEMOS[code.split('-')[0]] ?? DEMOS.en;
}

/** The language the contact writes in: what the user's own writing is translated into. */
export function contactLanguage(interfaceLanguage: string, pair: LanguagePair): string {
  return matchLangTag(interfaceLanguage, pair.target) ? pair.alternate : pair.target;
}

export interface PracticeTexts {
  contactLanguage: string;
  contact: ContactTexts;
  video: VideoTexts;
  preparedMessage: string;
}

export function practiceTexts(interfaceLanguage: string, pair: LanguagePair): PracticeTexts {
  const language = contactLanguage(interfaceLanguage, pair);
  const foreign = demoFor(language);
  return { contactLanguage: language, contact: foreign.contact, video: foreign.video, preparedMessage: demoFor(interfaceLanguage).preparedMessage };
}
