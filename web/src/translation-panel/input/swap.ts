// What the swap button swaps: the source language (or the detected one when
// the source is automatic) with the target; with neither, the target with
// the alternate target language the settings name.

export interface SwapInputs {
  sourceLang: string | null;
  detectedLang: string | null;
  targetLang: string;
  alternateTargetLang: string | null | undefined;
}

/** The new source and target languages, or null when there is nothing to swap. */
export function swappedLanguages({ sourceLang, detectedLang, targetLang, alternateTargetLang }: SwapInputs): { source: string; target: string } | null {
  if (sourceLang) return { source: targetLang, target: sourceLang };
  if (detectedLang) return { source: targetLang, target: detectedLang };
  if (alternateTargetLang && alternateTargetLang !== targetLang) return { source: targetLang, target: alternateTargetLang };
  return null;
}
