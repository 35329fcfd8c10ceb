/** A table of interface texts: nested objects whose leaves are texts. */
export interface TextTree {
  [key: string]: string | TextTree;
}
