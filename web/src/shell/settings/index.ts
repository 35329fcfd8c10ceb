// Settings keys, their defaults and normalisation, the language catalogue,
// and the side effects that follow a few keys.
export * from './defaults';
export * from './languages';
export * from './normalize';
export * from './local-normalize';
export * from './side-effects';
