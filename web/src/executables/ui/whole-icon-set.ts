// Every lucide icon, loaded by a page only when it draws one it does not carry.
export * from 'lucide-react';
