// Reading a web service's JSON answer; a body that is not JSON fails with the
// service's name and the HTTP status.

export async function readJson(response: Response, service: string): Promise<unknown> {
  const body = await response.text();
  try {
    return JSON.parse(body);
  } catch {
    throw new Error(`${service} answered HTTP ${response.status} with no JSON`);
  }
}

/** The JSON of a failed answer, if it has any: failures often come as plain text or HTML. */
export async function readFailureJson(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return null;
  }
}

/**
 * Whether a failed request got no answer at all: not a cancelled one, and not
 * one the network policy refused (those keep their own messages).
 */
export function isUnanswered(error: unknown): boolean {
  if (!(error instanceof Error)) return true;
  return error.name !== 'AbortError' && !error.message.startsWith('Network request was blocked');
}

/**
 * A request to a server the user runs (on this computer or their own): when it
 * gets no answer, the failure names the address that did not answer and what
 * to do, instead of the transport's words.
 */
export async function askOwnServer<T>(request: () => Promise<T>, unanswered: (error: unknown) => string): Promise<T> {
  try {
    return await request();
  } catch (error) {
    if (isUnanswered(error)) throw new Error(unanswered(error));
    throw error;
  }
}

/** The transport's own words for a failed request, to go after what did not answer. */
export function failureReason(error: unknown): string {
  return error instanceof Error && error.message ? error.message : String(error);
}
