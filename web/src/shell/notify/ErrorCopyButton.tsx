import { Check, Copy } from 'lucide-react';
import type { MouseEvent } from 'react';
import { useAppTranslation } from '../i18n';
import { IconButton, type IconButtonSize } from '../components/IconButton';
import { useCopyToClipboard } from '../components/clipboard';

export interface ErrorCopyButtonProps {
  copyText: string | null | undefined;
  label?: string;
  copiedLabel?: string;
  onCopyError?: (error: unknown) => void;
  size?: IconButtonSize;
}

export function ErrorCopyButton({ copyText, label, copiedLabel, onCopyError, size = 'sm' }: ErrorCopyButtonProps) {
  const { t } = useAppTranslation();
  const { copiedKey, copy } = useCopyToClipboard();
  const copied = copiedKey !== null;
  const text = copied ? (copiedLabel ?? t('common.feedback.copied')) : (label ?? t('common.action.copy'));

  const onClick = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    event.preventDefault();
    if (event.detail > 0) event.currentTarget.blur();
    if (copyText) void copy(copyText, 'error', onCopyError);
  };

  return (
    <IconButton size={size} title={text} aria-label={text} disabled={!copyText} tone={copied ? 'success' : 'neutral'} onClick={onClick}>
      {copied ? <Check size={12} /> : <Copy size={12} />}
    </IconButton>
  );
}
