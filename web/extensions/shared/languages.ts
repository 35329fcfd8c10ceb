// Language codes: the program's own ("en", "zh-Hans") against a service's.

/** The service's code for the program's `code`, by `table`; other codes pass unchanged. */
export function toService(code: string, table: Record<string, string>): string {
  return table[code] ?? code;
}

/** The program's code for the service's `code`, by the same table read backwards. */
export function fromService(code: string, table: Record<string, string>): string {
  const found = Object.entries(table).find(([, service]) => service.toLowerCase() === code.toLowerCase());
  return found ? found[0] : code;
}
