// Local files shown in the page: the host serves them on its `velnor-asset`
// scheme, named by their path.

/** The page address of a local file (an absolute path, as the host reports it). */
export function assetUrl(path: string): string {
  return `velnor-asset://localhost/${encodeURIComponent(path)}`;
}
