import { AlertTriangle, CheckCircle2, Info, Loader2, XCircle } from 'lucide-react';
import { useEffect } from 'react';
import { Toaster, type ToasterProps } from 'sonner';
import { useStoreValue } from '../bridge/store';

export type AppToasterProps = ToasterProps;

const ICONS: ToasterProps['icons'] = {
  success: <CheckCircle2 size={16} />,
  info: <Info size={16} />,
  warning: <AlertTriangle size={16} />,
  error: <XCircle size={16} />,
  loading: <Loader2 size={16} className="vl-spin" />,
};

function themeOf(mode: unknown): ToasterProps['theme'] {
  return mode === 'light' || mode === 'dark' ? mode : 'system';
}

/** The in-window toaster; while mounted, errors of this page show here. */
export function AppToaster({ position = 'bottom-left', ...props }: AppToasterProps) {
  const themeMode = useStoreValue<string>('app.themeMode');
  useEffect(() => {
    window.__sonnerHosted = true;
    return () => {
      window.__sonnerHosted = false;
    };
  }, []);
  return (
    <Toaster
      theme={themeOf(themeMode)}
      richColors
      position={position}
      icons={ICONS}
      className="vl-toaster"
      style={{ zIndex: 2147483647 }}
      toastOptions={{ className: 'vl-toast' }}
      {...props}
    />
  );
}
