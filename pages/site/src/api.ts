// Every /api/ request carries the launch secret that the management window's
// start-of-page script sets; the server refuses API requests without it. An
// ordinary browser has no secret: the page then stays offline instead of
// sending requests that can only be refused.
declare global {
  interface Window {
    __quorvanPanoramaSecret?: string;
  }
}

export const NETWORK_FAILURE = "无法连接本地数据服务";

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly body: unknown,
  ) {
    super(message);
  }
}

interface Options {
  body?: unknown;
  query?: Record<string, string | undefined>;
}

// Fails with the answer's `message`, or `fallback` when it has none.
export async function request<T>(method: string, path: string, fallback: string, options: Options = {}): Promise<T> {
  const secret = window.__quorvanPanoramaSecret;
  if (!secret) throw new ApiError(NETWORK_FAILURE, 0, null);
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(options.query ?? {})) if (value !== undefined) params.set(key, value);
  const url = params.size ? `${path}?${params}` : path;
  const headers: Record<string, string> = { "X-Quorvan-Secret": secret };
  if (options.body !== undefined) headers["content-type"] = "application/json";
  let response: Response;
  try {
    response = await fetch(url, {
      method,
      headers,
      cache: "no-store",
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
    });
  } catch {
    throw new ApiError(NETWORK_FAILURE, 0, null);
  }
  const body: unknown = await response.json().catch(() => null);
  if (!response.ok) {
    const message = (body as { message?: unknown } | null)?.message;
    throw new ApiError(typeof message === "string" && message ? message : fallback, response.status, body);
  }
  return body as T;
}

export const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;
