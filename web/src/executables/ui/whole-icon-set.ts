// Every lucide icon, loaded by a page only when it draws one it does not carry.
// A module of our own: a dynamic import of the package itself made the bundler
// move every icon into that one chunk, which each page then loaded at start.
export * from 'lucide-react';
