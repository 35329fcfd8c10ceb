import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke } from './host';

// Placeholder page until the shell's bootstrap takes over: it greets the host
// once, which shows that the page reaches the host through the bridge.
function Greeting() {
  const [text, setText] = useState('');
  useEffect(() => {
    invoke<string>('greet', { name: 'Velnor' }).then(setText, (error) => setText(`error: ${String(error)}`));
  }, []);
  return <p id="greeting">{text}</p>;
}

createRoot(document.getElementById('root')!).render(
  <div>
    Velnor
    <Greeting />
  </div>,
);
