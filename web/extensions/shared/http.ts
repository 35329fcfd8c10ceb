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
