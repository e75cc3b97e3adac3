// Every /api/ request carries the launch secret that the management window's
// start-of-page script sets; the server refuses API requests without it.
declare global {
  interface Window {
    __quorvanPanoramaSecret?: string;
  }
}

export async function getJson<T>(path: string): Promise<T> {
  const response = await fetch(path, {
    headers: { "X-Quorvan-Secret": window.__quorvanPanoramaSecret ?? "" },
    cache: "no-store",
  });
  const body = await response.json();
  if (!response.ok) throw new Error(typeof body?.message === "string" ? body.message : String(response.status));
  return body as T;
}
