declare module 'virtual:lucide-icon-names' {
  /** Every icon name the installed lucide-react exports, aliases included. */
  const names: readonly string[];
  export default names;
}
