// Base64 text from get_frame to bytes. Uint8Array.fromBase64 is far faster where present
// (WebKitGTK 2.50, recent Chromium); the atob loop is the fallback.

type FromBase64 = (text: string) => Uint8Array;

const native: FromBase64 | undefined = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;

export function decodeBase64(text: string): Uint8Array {
  if (native) return native.call(Uint8Array, text);
  return decodeBase64Fallback(text);
}

/** Throws (like the native decoder) on text that is not base64. */
export function decodeBase64Fallback(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
