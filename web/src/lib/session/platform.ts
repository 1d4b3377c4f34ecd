// Whether the page runs on macOS, where Command plays the part Control plays elsewhere.
export function isMacPlatform(nav: Navigator = navigator): boolean {
  const data = (nav as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  if (data?.platform) return data.platform === 'macOS';
  return /^Mac/.test(nav.platform ?? '');
}
