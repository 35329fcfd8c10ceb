// How many action buttons fit in a row before the rest fold into the overflow menu.
export interface RowMeasure {
  rowWidth: number | null;
  buttonWidth: number | null;
  overflowWidth: number | null;
  gap: number;
}

/** The largest n with n buttons, their gaps and (when buttons remain) a gap and the overflow button within the row. */
export function visibleActionCount(total: number, measure: RowMeasure): number {
  const { rowWidth, buttonWidth, overflowWidth, gap } = measure;
  if (!rowWidth || rowWidth <= 0 || !buttonWidth || buttonWidth <= 0 || !overflowWidth || overflowWidth <= 0) return total;
  const fits = (n: number) => n * buttonWidth + Math.max(0, n - 1) * gap + (n < total ? gap + overflowWidth : 0) <= rowWidth;
  let count = 0;
  for (let n = total; n >= 0; n--) {
    if (fits(n)) {
      count = n;
      break;
    }
  }
  return count;
}
