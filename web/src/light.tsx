import { createRoot } from 'react-dom/client';
import './host';

createRoot(document.getElementById('root')!).render(<div />);
