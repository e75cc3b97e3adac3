// The text a failure shows the user. The native side rejects with its own
// text, which stands as it is; an error thrown in the page shows its message
// without the "Error:" name in front; a failure with nothing to say gets a
// sentence of ours rather than an empty line.
export function failureText(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : error == null ? "" : String(error);
  return text || "操作失败，请重试";
}
