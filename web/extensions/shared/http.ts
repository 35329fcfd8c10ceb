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
