import type { TextTree } from '../../types';

export default {
  featureCopy: {
    cursorLookup: {
      name: 'カーソル翻訳',
      headline: '指した言葉をすぐに調べる',
      body: '単語や文にカーソルを合わせてショートカットを押すだけ。動画や画像の中でも、すぐ横に訳文が表示されます。',
      summary: 'カーソル下の単語や文を翻訳',
    },
    extensionCreation: {
      name: '独自の拡張機能',
      headline: '信頼できるサービスを使う',
      body: '翻訳、辞書、文字認識のサービスを拡張機能として追加したり、自分で作成したりできます。',
      summary: '自分のサービスで $t(brandIdentity.displayName) を拡張',
    },
    floatingCapsule: {
      name: 'カプセル',
      headline: '選択範囲のすぐ横に操作を',
      body: 'どこでもテキストを選択すると、翻訳・コピー・検索や独自のワークフローを備えた小さなバーが現れます。',
      summary: '選択したテキストの横でワンクリック操作',
    },
    inputTranslate: {
      name: '入力翻訳',
      headline: '自分の言葉で書いて、相手の言葉で送る',
      body: '入力欄に書いてショートカットを押すと、テキストが訳文に置き換わります。',
      summary: '入力したテキストを訳文に置き換え',
    },
    translationPanel: {
      name: '翻訳パネル',
      headline: '複数の翻訳を並べて比較',
      body: 'テキストを選択してショートカットを押すと、カーソルの横にパネルが開き、選んだサービスの翻訳を比べられます。',
      summary: 'カーソルの横で翻訳サービスを比較',
    },
  },
} satisfies TextTree;
